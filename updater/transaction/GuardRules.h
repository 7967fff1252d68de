// What the folder guards, the guarded file operations and the work folder's
// removal say and look for alike: one sentence for each kind of refusal, so
// that a link met by any of them reads the same to the user.
#pragma once

#include <windows.h>

namespace vantrel {

inline constexpr char kChooseInstallationFolder[] =
    "Choose the existing Vantrel installation folder.";
inline constexpr char kRegularFoldersOnly[] =
    "Update folders must be regular folders, not links/junctions.";
inline constexpr char kCannotAccessFile[] = "An update file cannot be accessed.";
inline constexpr char kRegularFilesOnly[] =
    "Update files must be regular files, not links/junctions.";

inline constexpr DWORD kLinkOrFolder = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace vantrel
