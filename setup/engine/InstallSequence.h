// The installation itself: verify the whole payload, write every catalogue
// file and the marker, then (in the user's own process) the per-user steps.
#pragma once

#include <string>

namespace vantrel {

void InstallIntoFolder(const std::wstring& folder, bool perUserSteps, bool desktopShortcut);
// Saved data, shortcuts and the installed-app registration.
void CompletePerUserSetup(const std::wstring& folder, bool desktopShortcut);

}  // namespace vantrel
