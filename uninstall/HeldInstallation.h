// The installation folder as a removal holds it: opened one name at a time
// from its drive root without following a link, every folder above it held
// against renaming and deletion, the folder itself shared for reading only,
// from before its marker is read until the last entry is gone. Whatever the
// removal deletes it names relative to this handle, so a folder swapped for a
// link after the check can send no deletion anywhere else.
#pragma once

#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/InstallationLock.h"
#include "common/RelativeFiles.h"

namespace vantrel {

inline constexpr char kNotInstallationMessage[] = "This folder is not a Vantrel installation.";
inline constexpr char kUnsafePathMessage[] = "Unsafe uninstall path.";
inline constexpr char kRemovalDriveRootMessage[] =
    "A drive root is never a Vantrel installation; uninstall from the installation folder itself.";
inline constexpr char kRemovalSystemFolderMessage[] =
    "This is a Windows system folder, not a Vantrel installation; uninstall from the installation "
    "folder itself.";
inline constexpr char kNotAdministratorFolderMessage[] =
    "Only folders that administrators alone can change are uninstalled with administrator rights; "
    "give your account permission to change this folder, then uninstall again.";
inline constexpr char kRemovalBusyMessage[] =
    "Another program is changing this installation; wait until it has finished, then uninstall "
    "again.";

inline constexpr char kInterruptedUpdateMessage[] =
    "An interrupted update of this installation cannot be undone; run the official setup into "
    "this folder again, then uninstall.";

// Refuses the folders no removal ever works in, whoever asks: a drive root,
// and the system's own folders (Windows, System32, Program Files, the
// profiles), which hold files of the same names as the installation's.
void CheckRemovalFolder(const std::wstring& canonical);

// Throws kNotAdministratorFolderMessage unless the folder exists and nobody
// but the administrators can change it or rename anything above it; returns
// which folder was judged, so that the folder held afterwards can be
// compared with it.
FileIdentity RequireAdministratorFolder(const std::wstring& canonical);

struct HeldInstallation {
    FolderChain parent;  // the folder above, with every folder above it
    UniqueFile folder;   // the installation folder, shared for reading only
};

// Holds the folder (in canonical form). A folder that someone else holds for
// writing is another program at work there: it is waited for a few seconds,
// then kRemovalBusyMessage. A folder that is not there is not an installation.
HeldInstallation HoldInstallationFolder(const std::wstring& canonical);

// Waits for the installation lock of the held folder, then kRemovalBusyMessage.
InstallationLock LockForRemoval(HANDLE folder);

// The whole content of the entry `name` of the held folder, read through a
// handle that never followed a link; nothing when it is missing, a link, a
// folder, unreadable or longer than `limit`.
std::optional<std::string> ReadHeldEntry(HANDLE folder, std::wstring_view name, std::size_t limit);

}  // namespace vantrel
