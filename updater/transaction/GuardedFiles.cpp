#include "updater/transaction/GuardedFiles.h"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "common/AtomicWrite.h"
#include "common/Error.h"
#include "common/FileSystemError.h"
#include "common/Paths.h"
#include "common/Random.h"
#include "common/RelativeFiles.h"
#include "common/Sha256Stream.h"
#include "common/UniqueHandle.h"
#include "protection/VerifiedRelease.h"
#include "updater/transaction/GuardRules.h"
#include "updater/transaction/HeldFolders.h"
#include "updater/transaction/UpdaterMessages.h"

namespace vantrel {

namespace {

constexpr char kCannotReplace[] =
    "Cannot replace software files. Close all Vantrel windows and retry. For a protected "
    "installation folder, run the updater as administrator.";
constexpr char kCannotSave[] = "Cannot save licence data.";
constexpr char kCannotCommit[] = "Cannot commit licence data.";
// A change that must outlast a power cut could not be written to the disk.
constexpr char kNotDurable[] =
    "Update changes could not be saved to disk; check the drive for errors and run this updater "
    "again.";

// Copies and atomic writes move their bytes in pieces of this size.
constexpr DWORD kCopyPiece = 1048576;

bool IsMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// What a walk to a folder that failed means for the file work in it.
[[noreturn]] void FailFolder(DWORD error) {
    if (error == ERROR_BAD_PATHNAME)
        throw Error(kChooseInstallationFolder);
    if (error == kReparsePointEncountered || error == ERROR_DIRECTORY)
        throw Error(kRegularFoldersOnly);
    throw Error(kCannotAccessFile);
}

// The folder an entry is in, held for one operation (or found among the
// folders the run holds), and the entry's name in it.
struct EntryPlace {
    HeldFolder folder;
    std::wstring name;
    std::wstring path;  // for messages and for the few calls that take text
};

// ERROR_SUCCESS or the walk's error; `create` makes missing folders.
DWORD PlaceOf(const std::wstring& path, bool create, EntryPlace& place) {
    place.path = path;
    place.name = std::filesystem::path(path).filename().wstring();
    if (place.name.empty())
        return ERROR_INVALID_NAME;
    return WalkToFolder(ParentFolder(path), create, place.folder);
}

EntryPlace PlaceOrFail(const std::wstring& path) {
    EntryPlace place;
    if (const DWORD error = PlaceOf(path, false, place); error != ERROR_SUCCESS)
        FailFolder(error);
    return place;
}

// What stands under the name, looked at without following it: 0 for a plain
// file, the attributes that make it no file, or the error of the look.
struct EntryKind {
    DWORD error = ERROR_SUCCESS;
    DWORD linkOrFolder = 0;
};
EntryKind KindOf(HANDLE folder, std::wstring_view name) {
    UniqueFile entry;
    EntryKind kind;
    kind.error = OpenEntry(folder, name, {FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN}, entry);
    if (kind.error == kReparsePointEncountered) {
        kind = {ERROR_SUCCESS, FILE_ATTRIBUTE_REPARSE_POINT};
    } else if (kind.error == ERROR_SUCCESS) {
        FILE_BASIC_INFO basic{};
        if (!GetFileInformationByHandleEx(entry.get(), FileBasicInfo, &basic, sizeof basic))
            kind.error = GetLastError();
        kind.linkOrFolder = basic.FileAttributes & kLinkOrFolder;
    }
    return kind;
}

// Opens an existing plain file of the place; a link or folder under its name
// is refused, a missing one is kCannotAccessFile.
UniqueFile OpenPlainFile(const EntryPlace& place, ACCESS_MASK access, DWORD share) {
    UniqueFile file;
    const DWORD error = OpenEntry(place.folder.Handle(), place.name,
                                  {access, share, FILE_OPEN, FILE_NON_DIRECTORY_FILE}, file);
    if (error == ERROR_SUCCESS)
        return file;
    if (error == kReparsePointEncountered ||
        KindOf(place.folder.Handle(), place.name).linkOrFolder != 0)
        throw Error(kRegularFilesOnly);
    throw Error(kCannotAccessFile);
}

// A new file, or an existing one opened as it is, in the place's folder.
// Empty (with the system's error) when the system refuses; a link or folder
// under the name, or a file with another name (a hard link), is refused with
// its sentence, and a file this call made for nothing goes again.
UniqueFile CreateInPlace(const EntryPlace& place, DWORD disposition, DWORD flags, bool& created) {
    const DWORD options =
        FILE_NON_DIRECTORY_FILE | ((flags & FILE_FLAG_WRITE_THROUGH) != 0 ? FILE_WRITE_THROUGH : 0);
    UniqueFile file;
    const DWORD error = OpenEntry(
        place.folder.Handle(), place.name,
        {GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0,
         disposition == CREATE_NEW ? static_cast<DWORD>(FILE_CREATE) : FILE_OPEN_IF, options},
        file, &created);
    if (error != ERROR_SUCCESS) {
        if (error == kReparsePointEncountered ||
            KindOf(place.folder.Handle(), place.name).linkOrFolder != 0)
            throw Error(kRegularFilesOnly);
        SetLastError(error);
        return {};
    }
    // One name only: a hard link would let the write reach a file elsewhere.
    BY_HANDLE_FILE_INFORMATION information{};
    if (IsRegularFile(file.get()) && GetFileInformationByHandle(file.get(), &information) &&
        information.nNumberOfLinks == 1)
        return file;
    if (created)
        DeleteOpenEntry(file.get());
    throw Error(kRegularFilesOnly);
}

// Writes every byte through the handle, in pieces.
bool WriteAll(HANDLE file, const char* bytes, std::uint64_t length) {
    while (length > 0) {
        const DWORD piece = static_cast<DWORD>(std::min<std::uint64_t>(length, kCopyPiece));
        DWORD written = 0;
        if (!WriteFile(file, bytes, piece, &written, nullptr) || written != piece)
            return false;
        bytes += piece;
        length -= piece;
    }
    return true;
}

// The entry renamed over the target's name in the target's folder, and that
// folder flushed: a rename counts only once the folder's entries are on disk.
DWORD RenameDurably(HANDLE entry, const EntryPlace& target) {
    if (const DWORD error = RenameEntry(entry, target.folder.Handle(), target.name, true);
        error != ERROR_SUCCESS)
        return error;
    return FlushFolder(target.folder.Handle());
}

}  // namespace

bool CheckUpdateFilePath(const std::wstring& path, bool allowMissing) {
    EntryPlace place;
    if (const DWORD error = PlaceOf(path, false, place); error != ERROR_SUCCESS) {
        if (allowMissing && IsMissing(error))
            return false;
        if (IsMissing(error) || error == ERROR_INVALID_NAME)
            throw Error(kCannotAccessFile);
        FailFolder(error);
    }
    const EntryKind kind = KindOf(place.folder.Handle(), place.name);
    if (kind.error != ERROR_SUCCESS) {
        if (allowMissing && IsMissing(kind.error))
            return false;
        throw Error(kCannotAccessFile);
    }
    if (kind.linkOrFolder != 0)
        throw Error(kRegularFilesOnly);
    return true;
}

UniqueFile CreateUpdateFile(const std::wstring& path, DWORD disposition, DWORD flags) {
    EntryPlace place;
    if (const DWORD error = PlaceOf(path, false, place); error != ERROR_SUCCESS) {
        if (!IsMissing(error))
            FailFolder(error);
        SetLastError(error);
        return {};
    }
    // A file that is already there is opened as it is and emptied only once
    // it has passed the checks: a hard link planted under this name would
    // otherwise have the file it shares its data with emptied first.
    bool created = false;
    UniqueFile file = CreateInPlace(place, disposition, flags, created);
    if (file && disposition == CREATE_ALWAYS && !created && !SetEndOfFile(file.get()))
        throw Error(kCannotAccessFile);
    return file;
}

UniqueFile OpenUpdateFileForReading(const std::wstring& path) {
    CheckUpdateFilePath(path, false);
    return OpenPlainFile(PlaceOrFail(path), GENERIC_READ, FILE_SHARE_READ);
}

UniqueFile OpenUpdateFileForWriting(const std::wstring& path) {
    CheckUpdateFilePath(path, false);
    return OpenPlainFile(PlaceOrFail(path), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ);
}

bool UpdateFileMatches(const std::wstring& path, const UpdateFile& file) {
    if (!CheckUpdateFilePath(path, true))
        return false;
    // The size comes from a handle that reads attributes only, so a file of
    // another size is never opened for reading (a large model that changed
    // costs nothing to notice, and a program may hold it).
    const EntryPlace place = PlaceOrFail(path);
    const UniqueFile looked = OpenPlainFile(place, FILE_READ_ATTRIBUTES, kShareAll);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(looked.get(), &size))
        throw FileSystemError("file_size", GetLastError(), path);
    if (static_cast<std::uint64_t>(size.QuadPart) != file.size)
        return false;
    // Opened for reading as every protected file is, with its sentences, and
    // hashed only when it is the very file reached through the held folder.
    const UniqueFile opened = vantrelprotection::OpenProtectedFile(path);
    if (!SameFile(looked.get(), opened.get()))
        throw Error(kRegularFoldersOnly);
    return Sha256FileHex(opened.get(), vantrelprotection::kSoftwareFileDigest) == file.digest;
}

void CopyUpdateFile(const std::wstring& source, const std::wstring& target) {
    const EntryPlace from = PlaceOrFail(source);
    const UniqueFile input = OpenPlainFile(from, GENERIC_READ, FILE_SHARE_READ);
    const UniqueFile output = CreateUpdateFile(target, CREATE_ALWAYS);
    if (!output)
        throw Error(kCannotCopy);
    // A copy is staged, restored or kept as a backup so that a rename can
    // later put it under an installed name; it must be on disk before that
    // rename counts, or a power cut could leave a program file of zeros.
    std::vector<char> buffer(kCopyPiece);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(input.get(), buffer.data(), kCopyPiece, &read, nullptr))
            throw Error(kCannotCopy);
        if (read == 0)
            break;
        if (!WriteAll(output.get(), buffer.data(), read))
            throw Error(kCannotCopy);
    }
    if (!FlushFileBuffers(output.get()))
        throw Error(kCannotCopy);
}

void ReplaceUpdateFile(const std::wstring& source, const std::wstring& target) {
    const EntryPlace from = PlaceOrFail(source);
    const UniqueFile moving =
        OpenPlainFile(from, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_DELETE);
    CheckUpdateFilePath(target, true);
    const EntryPlace to = PlaceOrFail(target);
    if (RenameDurably(moving.get(), to) != ERROR_SUCCESS)
        throw Error(kCannotReplace);
}

void LinkOrCopyUpdateFile(const std::wstring& source, const std::wstring& newPath) {
    // Any failure (another volume, no hard links, a name already taken) falls
    // back to a copy, whose guards then see the source and the new path.
    const EntryPlace from = PlaceOrFail(source);
    const UniqueFile linked = OpenPlainFile(from, FILE_READ_ATTRIBUTES, kShareAll);
    EntryPlace to;
    if (PlaceOf(newPath, false, to) != ERROR_SUCCESS ||
        LinkEntry(linked.get(), to.folder.Handle(), to.name) != ERROR_SUCCESS)
        CopyUpdateFile(source, newPath);
}

void WriteUpdateFileAtomically(const std::wstring& target, std::string_view bytes) {
    CheckUpdateFilePath(target, true);
    EntryPlace place;
    if (const DWORD error = PlaceOf(target, true, place); error != ERROR_SUCCESS) {
        if (error == kReparsePointEncountered || error == ERROR_DIRECTORY)
            throw Error(kRegularFoldersOnly);
        throw FileSystemError("create_directories", error, ParentFolder(target));
    }
    // A fresh random name each time: a leftover of an earlier attempt never
    // stands in the way, and recovery knows the name (IsAtomicWriteTemporaryOf).
    EntryPlace temporary{std::move(place.folder), RandomTemporaryName(place.name), {}};
    temporary.path = JoinPath(ParentFolder(target), temporary.name);
    bool created = false;
    const UniqueFile file = CreateInPlace(temporary, CREATE_NEW, FILE_FLAG_WRITE_THROUGH, created);
    if (!file)
        throw Error(kCannotSave);
    // Renamed through the handle that wrote it: nobody can put another file
    // under the temporary name between the flush and the rename.
    const EntryPlace targetPlace{std::move(temporary.folder), place.name, target};
    if (WriteAll(file.get(), bytes.data(), bytes.size()) && FlushFileBuffers(file.get()) &&
        RenameDurably(file.get(), targetPlace) == ERROR_SUCCESS)
        return;
    if (const DWORD error = DeleteOpenEntry(file.get()); error != ERROR_SUCCESS)
        throw FileSystemError("remove", error, temporary.path);
    throw Error(kCannotCommit);
}

void DeleteUpdateFile(const std::wstring& path) {
    EntryPlace place;
    DWORD error = PlaceOf(path, false, place);
    if (error == ERROR_SUCCESS)
        error = DeleteEntry(place.folder.Handle(), place.name);
    if (error != ERROR_SUCCESS)
        throw FileSystemError("remove", error, path);
}

void DeleteUpdateFileDurably(const std::wstring& path) {
    DeleteUpdateFile(path);
    // A deletion changes the folder that held the name, and Windows writes a
    // folder's metadata lazily: a power cut soon after can bring the name
    // back. Flushing the folder writes its entries and then has the disk
    // flush its own cache: once it returns, the name is gone for good.
    FlushUpdateFolder(ParentFolder(path));
}

void FlushUpdateFolder(const std::wstring& folder) {
    // Reached again, not through the deletion's handle: a folder that cannot
    // be reached now cannot be shown to be on disk either.
    HeldFolder held;
    if (WalkToFolder(folder, false, held) != ERROR_SUCCESS ||
        FlushFolder(held.Handle()) != ERROR_SUCCESS)
        throw Error(kNotDurable);
}

std::optional<std::uint64_t> UpdateFileSize(const std::wstring& path) {
    if (!CheckUpdateFilePath(path, true))
        return std::nullopt;
    const UniqueFile looked = OpenPlainFile(PlaceOrFail(path), FILE_READ_ATTRIBUTES, kShareAll);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(looked.get(), &size))
        throw FileSystemError("file_size", GetLastError(), path);
    return static_cast<std::uint64_t>(size.QuadPart);
}

void MakeUpdateFileWritable(const std::wstring& path) {
    CheckUpdateFilePath(path, false);
    // Attributes may be written through a handle that asks for nothing
    // else, also while a program holds the file.
    const UniqueFile file =
        OpenPlainFile(PlaceOrFail(path), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll);
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic))
        throw Error(kCannotAccessFile);
    if ((basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0)
        return;
    // Times of zero are left as they are.
    FILE_BASIC_INFO writable{};
    writable.FileAttributes = basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (writable.FileAttributes == 0)
        writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(file.get(), FileBasicInfo, &writable, sizeof writable))
        throw Error(kCannotAccessFile);
}

bool IsAtomicWriteTemporaryOf(std::wstring_view name, std::wstring_view targetName) {
    // The target's name, a dot, RandomHex16's 16 lower-case hex digits, ".tmp".
    constexpr std::wstring_view kSuffix = L".tmp";
    constexpr std::size_t kRandomDigits = 16;
    if (name.size() != targetName.size() + 1 + kRandomDigits + kSuffix.size() ||
        !name.starts_with(targetName) || name[targetName.size()] != L'.' ||
        !name.ends_with(kSuffix))
        return false;
    const std::wstring_view random = name.substr(targetName.size() + 1, kRandomDigits);
    return std::all_of(random.begin(), random.end(), [](wchar_t c) {
        return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f');
    });
}

}  // namespace vantrel
