// The current user's entries of an installation: its Desktop and Start-menu
// shortcuts and its installed-app registration.
#pragma once

#include <string>

namespace vantrel {

// The Desktop and Start-menu shortcuts to the folder's main program, then the
// registration naming the folder; the folder text is used as it stands.
void RemoveUserEntries(const std::wstring& folder);
// Deletes the shortcut only when its target is the program (ASCII letter case
// aside); a shortcut that cannot be read stays.
void RemoveShortcutTo(const std::wstring& shortcut, const std::wstring& program);
// Deletes the installed-app registration only when its "InstallLocation"
// names the folder (ASCII letter case aside).
void RemoveRegistration(const std::wstring& folder);

}  // namespace vantrel
