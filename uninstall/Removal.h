// Removal of one installation: the files the installer placed in the folder
// and the files its signed texts name (SignedNames.h), the current user's
// entries that belong to it (UserEntries.h), and last the marker, so that a
// removal stopped half-way can simply be run again.
// The user's saved data, "size-chart.csv" and anything not listed stay.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vantrel {

struct RemovalRow {
    std::wstring_view fileName;  // directly inside the installation folder
    bool keepExisting;           // the user's own copy: never removed
};

// The installed file names of the payload catalogue, in catalogue order.
std::span<const RemovalRow> RemovalList();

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

}  // namespace vantrel
