// The guarded operations through which the update engine reads, writes,
// copies, moves and deletes every file: they refuse links, junctions and
// folders where a file is expected, accept a missing file only where that is
// legitimate, and turn each platform failure into one sentence.
//
// The installation folder is passed to every operation that needs it, so that
// nothing about one folder outlives the call that used it.
#pragma once

#include <string>
#include <string_view>

#include "common/FileNames.h"
#include "updater/engine/UpdateManifest.h"

namespace vantrel {

// The folder must be absolute, not a drive root, and it and every folder
// above it must exist without being a link or junction.
void CheckRegularFolders(const std::wstring& folder);
// The guard before every file access: true when the file exists, false when
// it is missing and that is allowed; a folder or link in its place fails.
bool CheckUpdateFilePath(const std::wstring& path, bool allowMissing);
// True when the file is present with the entry's size and digest. The
// content is read only when the size already matches.
bool UpdateFileMatches(const std::wstring& path, const UpdateFile& file);
// Overwrites an existing target; the copy is on disk when this returns.
void CopyUpdateFile(const std::wstring& source, const std::wstring& target);
// One rename over the target: all or nothing.
void ReplaceUpdateFile(const std::wstring& source, const std::wstring& target);
// A hard link where the volume allows (a later move over the source leaves
// it alone), otherwise a copy.
void LinkOrCopyUpdateFile(const std::wstring& source, const std::wstring& newPath);
// Readers of the target see the old or the complete new content; on failure
// the target is unchanged and no temporary file remains.
void WriteUpdateFileAtomically(const std::wstring& target, std::string_view bytes);

std::wstring UpdateWorkFolder(const std::wstring& installationFolder);
// Removes the work folder with everything below it; links inside are removed
// themselves, never followed, and read-only files go too. Only called when
// the folder exists. An entry that cannot go (a program runs from a staged
// link, say) does not stop the rest; the first failure is then thrown.
void RemoveUpdateWorkFolder(const std::wstring& installationFolder);
// The same once nothing in the work folder matters any more (after a commit,
// a completed rollback, or with no journal): whatever cannot go stays,
// quietly, for a later run to remove.
void RemoveUpdateLeftovers(const std::wstring& installationFolder) noexcept;

}  // namespace vantrel
