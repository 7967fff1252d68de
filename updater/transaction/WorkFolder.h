// The update work folder inside an installation folder, which exists only
// while an update is installed or recovered: its layout and its removal.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "common/FileNames.h"

namespace vantrel {

// Inside the work folder (kUpdateWorkFolderName), beside the backups and the
// journal (common/FileNames.h, which the installation checks read too): the
// stage of the new files, and the temporary copy of a file being restored.
inline constexpr FileName kStageFolderName{"stage"};
inline constexpr FileName kRestoreFileName{"restore.tmp"};

std::wstring UpdateWorkFolder(const std::wstring& installationFolder);
// Removes the work folder with everything below it; links inside are removed
// themselves, never followed, and read-only files go too. Only called when
// the folder exists. An entry that cannot go (a program runs from a staged
// link, say) does not stop the rest; the first failure is then thrown.
void RemoveUpdateWorkFolder(const std::wstring& installationFolder);
// Removes the folder `name` of the held folder with everything below it, as
// RemoveUpdateWorkFolder does; `path` names it in failures. A link or a file
// of that name is "Update folders must be regular folders, not
// links/junctions." and stays.
void RemoveFolderEntry(HANDLE folder, std::wstring_view name, const std::wstring& path);
// The same once nothing in the work folder matters any more (after a commit,
// a completed rollback, or with no journal): whatever cannot go stays,
// quietly, for a later run to remove.
void RemoveUpdateLeftovers(const std::wstring& installationFolder) noexcept;

}  // namespace vantrel
