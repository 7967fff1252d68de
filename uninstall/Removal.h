// Removal of one installation: the files the installer placed in the folder,
// the current user's shortcuts and registration that belong to it, and last
// the marker, so that a removal stopped half-way can simply be run again.
// The user's saved data, "size-chart.csv" and anything not listed stay.
#pragma once

#include <windows.h>

#include <span>
#include <string>
#include <string_view>

#include "common/Paths.h"

namespace vantrel {

struct RemovalRow {
    std::wstring_view fileName;  // directly inside the installation folder
    bool keepExisting;           // the user's own copy: never removed
};

// The installed file names of the payload catalogue, in catalogue order.
std::span<const RemovalRow> RemovalList();

// The folder as the file system stores it: absolute, the longest existing
// part replaced by its final path (links followed, on-disk letter case), the
// rest appended, "." and ".." resolved, no trailing separator.
std::wstring CanonicalFolder(const std::wstring& folder);

// Removes the installation in the folder (in its canonical form); the user
// entries only when asked, because an elevated process may not run as the
// user whose entries they are. The folder is held by handle, and the
// installation lock taken, before its marker is read, until the marker is
// gone; a drive root and the system's own folders are refused. Throws Error
// with the sentence for the user.
void RemoveInstallation(const std::wstring& folder, bool includeUserEntries);
// The same with another list: how tests reach the guard against names that
// would leave the folder.
void RemoveInstallation(const std::wstring& folder, bool includeUserEntries,
                        std::span<const RemovalRow> list);
// The removal that runs with administrator rights, without the user entries:
// only in a folder that nobody but the administrators can change, judged on
// its own from the folder's security, whatever the command line claimed.
void RemoveProtectedInstallation(const std::wstring& folder);

// The Desktop and Start-menu shortcuts to the folder's main program, then the
// registration naming the folder; the folder text is used as it stands.
void RemoveUserEntries(const std::wstring& folder);
// Deletes the shortcut only when its target is the program (ASCII letter case
// aside); a shortcut that cannot be read stays.
void RemoveShortcutTo(const std::wstring& shortcut, const std::wstring& program);
// Deletes the installed-app registration only when its "InstallLocation"
// names the folder (ASCII letter case aside).
void RemoveRegistration(const std::wstring& folder);

// A status query with links followed, as the removal makes it: a file-system
// error code other than absence comes back as kFailed with `error` set.
PathState QueryPathState(const std::wstring& path, DWORD& error);

}  // namespace vantrel
