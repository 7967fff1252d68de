// The guarded operations through which the update engine reads, writes,
// copies, moves and deletes every file: they refuse links, junctions and
// folders where a file is expected, accept a missing file only where that is
// legitimate, and turn each platform failure into one sentence. Each one acts
// on one name relative to a folder handle reached through the held folders
// (HeldFolders.h, FolderGuards.h), never on path text after a check.
//
// The installation folder is passed to every operation that needs it, so that
// nothing about one folder outlives the call that used it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/UniqueHandle.h"
#include "updater/rules/UpdateManifest.h"

namespace vantrel {

// The guard before every file access: true when the file exists, false when
// it is missing and that is allowed; a folder or link in its place fails, and
// so does a folder above it that now leads somewhere else than its path says.
bool CheckUpdateFilePath(const std::wstring& path, bool allowMissing);
// Opens a file for writing with the disposition (CREATE_NEW, CREATE_ALWAYS),
// one name relative to its folder's held handle and never through a link, and
// checks what the handle opened before anything is written: a plain file in
// that folder with no other name (a hard link), emptied for CREATE_ALWAYS
// only then.
// Empty when the system refuses the open; the caller says why in its words.
UniqueFile CreateUpdateFile(const std::wstring& path, DWORD disposition, DWORD flags = 0);
// Opens an existing plain file for reading, shutting writers out, through
// the folder it is in; a missing file is "An update file cannot be accessed."
UniqueFile OpenUpdateFileForReading(const std::wstring& path);
// The same for reading and writing: fails while a program has the file open.
UniqueFile OpenUpdateFileForWriting(const std::wstring& path);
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
// Deletes the file, read-only or not, through the folder it is in; a
// failure is the file-system error of the removal.
void DeleteUpdateFile(const std::wstring& path);
// The same, and returns once the deletion is on disk: the folder is flushed.
// A folder that cannot be reached or flushed fails with a sentence that
// sends the user to the drive, so that no caller reports a change as made
// when a power cut could still undo it.
void DeleteUpdateFileDurably(const std::wstring& path);
// The size of an existing plain file, read from its attributes only (the
// file may be held by a running program); nothing when it is missing.
std::optional<std::uint64_t> UpdateFileSize(const std::wstring& path);
// Clears the file's read-only attribute, which Windows honours against the
// update: it refuses to open such a file for writing and to rename over it.
// Nothing else about the file changes.
void MakeUpdateFileWritable(const std::wstring& path);
// Writes the folder's entries to disk (names created, renamed or deleted in
// it); fails as DeleteUpdateFileDurably does.
void FlushUpdateFolder(const std::wstring& folder);
// True when `name` is what WriteUpdateFileAtomically calls the temporary file
// of a target named `targetName` in the same folder: the name a crash during
// the write leaves behind.
bool IsAtomicWriteTemporaryOf(std::wstring_view name, std::wstring_view targetName);

}  // namespace vantrel
