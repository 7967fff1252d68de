// File work that an elevated process does in a folder someone else may be
// watching: every open, create, rename, link and delete names one entry
// relative to a folder handle that is already held, and never follows a link
// in that entry. Path text is read once, when a folder is first opened, and
// then one name at a time from its root, so no link planted on the way, and
// no folder swapped for a link after a check, can send the work elsewhere.
//
// Each function returns ERROR_SUCCESS or the Windows error that stopped it;
// the callers say what that means in their own sentences. Two errors carry a
// meaning of their own here: kReparsePointEncountered (a link, junction or
// mount point where an entry was expected, left as it is) and
// ERROR_INVALID_NAME (a name that is not one plain entry).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/UniqueHandle.h"

namespace vantrel {

// ERROR_REPARSE_POINT_ENCOUNTERED, which this toolchain's headers lack.
inline constexpr DWORD kReparsePointEncountered = 4395;

// How a held folder may be shared with others. A folder the work happens in
// shares reading only: nobody can then write its attributes or reparse data
// (so an empty one cannot be made a mount point), rename or delete it. A
// folder above it shares writing too, since it is never empty and others may
// need to flush it, but never deletion, so it cannot be renamed or removed.
enum class FolderSharing { kWorkFolder, kFolderOnTheWay };

// A folder opened by handle with every folder above it, each one opened from
// the one above without following a link.
struct FolderChain {
    UniqueFile folder;              // the last folder of the path
    std::vector<UniqueFile> above;  // root first; shared as kFolderOnTheWay
};

// Opens the absolute folder path one name at a time from its root ("C:\" or
// "\\server\share\"); "." and ".." are resolved as text first. A link or a
// file on the way is kReparsePointEncountered or ERROR_DIRECTORY; a
// missing folder ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND.
DWORD OpenFolderChain(const std::wstring& path, FolderSharing sharing, FolderChain& chain);

// What to do about one entry of a held folder.
struct EntryOpen {
    ACCESS_MASK access;
    DWORD share;        // FILE_SHARE_* for others while the handle is open
    DWORD disposition;  // FILE_OPEN, FILE_CREATE, FILE_OPEN_IF (the NT dispositions)
    DWORD options = 0;  // FILE_DIRECTORY_FILE, FILE_NON_DIRECTORY_FILE, FILE_WRITE_THROUGH
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;  // for a new entry
};

// Opens or creates the entry `name` (one name: no separator, not "." or "..",
// no stream) of the held folder. The entry itself is opened, never what it
// links to, and a link comes back as kReparsePointEncountered with
// nothing open. `created` tells whether this call made it.
DWORD OpenEntry(HANDLE folder, std::wstring_view name, const EntryOpen& how, UniqueFile& entry,
                bool* created = nullptr);

// Gives the open entry (opened with DELETE) the name `name` in the held
// folder `target`, replacing an entry of that name only when asked; one
// rename, all or nothing.
DWORD RenameEntry(HANDLE entry, HANDLE target, std::wstring_view name, bool replace);
// Gives the open file a second name, `name`, in the held folder `target`.
DWORD LinkEntry(HANDLE entry, HANDLE target, std::wstring_view name);
// Deletes the open entry (opened with DELETE | FILE_READ_ATTRIBUTES |
// FILE_WRITE_ATTRIBUTES), read-only or not, and an empty folder too; its name
// goes at once where the system can, otherwise when the last handle closes.
DWORD DeleteOpenEntry(HANDLE entry);
// Opens the entry itself (a link stays a link) and deletes it; an absent
// entry is ERROR_FILE_NOT_FOUND.
DWORD DeleteEntry(HANDLE folder, std::wstring_view name);
// Writes the folder's entries to the disk, so that a rename, a creation or a
// deletion in it survives a power cut. The folder needs FILE_ADD_FILE access
// (what writing means for a folder), which OpenFolderChain and OpenEntry of a
// folder with kHeldFolderAccess give.
DWORD FlushFolder(HANDLE folder);

// The access OpenFolderChain asks of a work folder: list, add, traverse,
// flush, read and write its attributes and read its security. Deleting a held
// folder takes a handle of its own, opened when it goes.
inline constexpr ACCESS_MASK kHeldFolderAccess =
    FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_TRAVERSE |
    FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;

// The names in a held folder, "." and ".." left out, with their attributes.
struct FolderEntry {
    std::wstring name;
    DWORD attributes;
};
DWORD ListFolder(HANDLE folder, std::vector<FolderEntry>& entries);

// Which file or folder a handle opened, however it was reached: the volume's
// serial number and the file's 128-bit id.
struct FileIdentity {
    ULONGLONG volume = 0;
    FILE_ID_128 id{};
    bool operator==(const FileIdentity& other) const;
};
DWORD IdentityOf(HANDLE handle, FileIdentity& identity);

// Both handles opened one file or folder, not two equal ones; false when
// either identity cannot be read.
bool SameFile(HANDLE first, HANDLE second);

// The handle opened a plain file: not a folder, and not a link, junction or
// mount point that was opened as itself.
bool IsRegularFile(HANDLE file);

// The path the handle names, with its drive letter or share ("C:\...",
// "\\server\share\..."), or on a volume with neither its device path
// ("\\?\GLOBALROOT\Device\..."), in the normal folder form. ERROR_SUCCESS
// or the system's error.
DWORD FinalPathOf(HANDLE handle, std::wstring& path);
// The same; empty when the system cannot say.
std::wstring FinalPathOf(HANDLE handle);

}  // namespace vantrel
