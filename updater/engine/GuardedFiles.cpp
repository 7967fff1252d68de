#include "updater/engine/GuardedFiles.h"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "common/AtomicWrite.h"
#include "common/FileNames.h"
#include "common/Digest.h"
#include "common/Random.h"
#include "common/Signature.h"
#include "common/Text.h"
#include "common/Error.h"
#include "common/Paths.h"
#include "common/FileSystemError.h"
#include "common/InstallFolder.h"
#include "common/UniqueHandle.h"
#include "updater/engine/UpdaterMessages.h"
#include "protection/VerifiedRelease.h"

namespace vantrel {

namespace {

namespace fs = std::filesystem;

constexpr char kChooseInstallationFolder[] = "Choose the existing Vantrel installation folder.";
constexpr char kRegularFoldersOnly[] =
    "Update folders must be regular folders, not links/junctions.";
constexpr char kCannotAccessFile[] = "An update file cannot be accessed.";
constexpr char kRegularFilesOnly[] = "Update files must be regular files, not links/junctions.";
constexpr char kCannotReplace[] =
    "Cannot replace software files. Close all Vantrel windows and retry. For a protected "
    "installation folder, run the updater as administrator.";
constexpr char kCannotSave[] = "Cannot save licence data.";
constexpr char kCannotCommit[] = "Cannot commit licence data.";

constexpr DWORD kLinkOrFolder = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
constexpr DWORD kReplaceFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

// Backslash and slash are one separator, and a run of them counts as one.
std::wstring WithOneSeparatorForm(std::wstring_view path) {
    std::wstring unified;
    for (wchar_t c : path) {
        const bool separator = c == L'\\' || c == L'/';
        if (separator && !unified.empty() && unified.back() == L'\\')
            continue;
        unified.push_back(separator ? L'\\' : c);
    }
    return unified;
}

// The POSIX deletion of Windows 10 1809 on, which this build's Windows 10
// headers do not show yet: FileDispositionInfoEx with its
// FILE_DISPOSITION_FLAG_DELETE, _POSIX_SEMANTICS and
// _IGNORE_READONLY_ATTRIBUTE. An older system refuses the class.
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;
struct DispositionInfoEx {
    DWORD flags;
};

// Deletes one file entry, read-only or not, and returns the error or
// ERROR_SUCCESS. A staged or backed-up link shares its attributes with the
// installed file, so the installed file keeps its read-only attribute.
DWORD DeleteFileEntry(const std::wstring& path) {
    // The plain call serves nearly always; what it refuses with "access
    // denied" (a read-only file, a link to a running program) gets the
    // deletion through a handle.
    if (DeleteFileW(path.c_str()))
        return ERROR_SUCCESS;
    if (const DWORD error = GetLastError(); error != ERROR_ACCESS_DENIED)
        return error;
    UniqueFile file(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file)
        return GetLastError();
    // The POSIX form takes the name away at once, not when the last handle
    // to the file closes, and ignores the read-only attribute.
    DispositionInfoEx dispose{kDispositionDelete | kDispositionPosixSemantics |
                              kDispositionIgnoreReadOnly};
    if (SetFileInformationByHandle(file.get(), kDispositionInfoEx, &dispose, sizeof dispose))
        return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    if (error != ERROR_INVALID_PARAMETER && error != ERROR_INVALID_FUNCTION &&
        error != ERROR_NOT_SUPPORTED)
        return error;

    // Older systems, some volumes and Wine 8 know only the plain disposition,
    // which refuses a read-only file: the attribute is lifted for the
    // deletion and put back through the same handle, for any other link.
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic))
        return GetLastError();
    const DWORD attributes = basic.FileAttributes;
    const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    // Zero times are left as they are.
    FILE_BASIC_INFO change{};
    const auto setAttributes = [&](DWORD value) {
        change.FileAttributes = value == 0 ? FILE_ATTRIBUTE_NORMAL : value;
        return SetFileInformationByHandle(file.get(), FileBasicInfo, &change, sizeof change);
    };
    if (readOnly && !setAttributes(attributes & ~FILE_ATTRIBUTE_READONLY))
        return GetLastError();
    FILE_DISPOSITION_INFO plain{TRUE};
    const DWORD result =
        SetFileInformationByHandle(file.get(), FileDispositionInfo, &plain, sizeof plain)
            ? ERROR_SUCCESS
            : GetLastError();
    if (readOnly)
        setAttributes(attributes);
    return result;
}

// Removes the folder and everything below it, deepest first. A link or
// junction inside is removed itself; what it points to is never touched.
// Iterative, so that a deeply nested tree cannot exhaust the stack. An entry
// that cannot go (a program runs from it) does not stop the rest: everything
// else goes, and the first failure is thrown at the end.
void RemoveFolderTree(const std::wstring& root) {
    std::optional<FileSystemError> firstFailure;
    const auto fail = [&firstFailure](DWORD error, const std::wstring& path) {
        if (!firstFailure)
            firstFailure.emplace("remove_all", error, path);
    };
    std::vector<std::wstring> folders;
    std::vector<std::wstring> pending{root};
    while (!pending.empty()) {
        const std::wstring folder = std::move(pending.back());
        pending.pop_back();
        folders.push_back(folder);
        WIN32_FIND_DATAW entry{};
        UniqueFind find(FindFirstFileExW(JoinPath(folder, L"*").c_str(), FindExInfoBasic, &entry,
                                         FindExSearchNameMatch, nullptr, 0));
        if (!find) {
            fail(GetLastError(), folder);
            continue;
        }
        do {
            const std::wstring_view name = entry.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = JoinPath(folder, name);
            const DWORD attributes = entry.dwFileAttributes;
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                if (const DWORD error = DeleteFileEntry(path); error != ERROR_SUCCESS)
                    fail(error, path);
            } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                if (!RemoveDirectoryW(path.c_str()))
                    fail(GetLastError(), path);
            } else {
                pending.push_back(path);
            }
        } while (FindNextFileW(find.get(), &entry));
        if (const DWORD error = GetLastError(); error != ERROR_NO_MORE_FILES)
            fail(error, folder);
    }
    // A folder was listed before every folder below it.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
        if (!RemoveDirectoryW(folder->c_str()))
            fail(GetLastError(), *folder);
    if (firstFailure)
        throw *firstFailure;
}

// The path that the opened handle names, in the normal folder form; empty
// when the system cannot say.
std::wstring FinalPathOf(HANDLE handle) {
    std::vector<wchar_t> buffer(32768);
    const DWORD length =
        GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= buffer.size())
        return {};
    std::wstring path(buffer.data(), length);
    constexpr std::wstring_view kUncPrefix = L"\\\\?\\UNC\\";
    constexpr std::wstring_view kLocalPrefix = L"\\\\?\\";
    if (path.starts_with(kUncPrefix))
        path = L"\\\\" + path.substr(kUncPrefix.size());
    else if (path.starts_with(kLocalPrefix))
        path.erase(0, kLocalPrefix.size());
    return NormalFolderText(path);
}

// The folder as the system names it: absolute, normal, and with long names.
bool SameFolderText(const std::wstring& left, const std::wstring& right) {
    return CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                                static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

HeldFolder HoldRegularFolder(const std::wstring& folder) {
    CheckRegularFolders(folder);
    // The link itself is opened where the system allows, and a link anywhere
    // on the way makes the final path differ from the one checked.
    HeldFolder held{UniqueFile(
        CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr))};
    BY_HANDLE_FILE_INFORMATION information{};
    if (!held.handle || !GetFileInformationByHandle(held.handle.get(), &information) ||
        (information.dwFileAttributes & kLinkOrFolder) != FILE_ATTRIBUTE_DIRECTORY ||
        !SameFolderText(FinalPathOf(held.handle.get()), LongNormalFolder(folder)))
        throw Error(kRegularFoldersOnly);
    return held;
}

HeldFolder CreateAndHoldFolder(const std::wstring& folder) {
    // A link on the way would make the new folders appear at its far end.
    const NearestFolder existing = FindNearestExistingFolder(folder, OnStatusFailure::kStop);
    if (!existing.exists)
        throw Error(kRegularFoldersOnly);
    CheckRegularFolders(existing.path);
    CreateFolderTree(folder);
    return HoldRegularFolder(folder);
}

void CheckRegularFolders(const std::wstring& folder) {
    const fs::path path(folder);
    if (!path.is_absolute() ||
        WithOneSeparatorForm(folder) == WithOneSeparatorForm(path.root_path().wstring()))
        throw Error(kChooseInstallationFolder);
    // A link anywhere above would let the update work on files somewhere else
    // than in the folder that was checked.
    for (const std::wstring& each : FolderAndAncestors(folder)) {
        const DWORD attributes = GetFileAttributesW(each.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            throw Error(kRegularFoldersOnly);
    }
}

bool CheckUpdateFilePath(const std::wstring& path, bool allowMissing) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const DWORD error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_SUCCESS;
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    if (error != ERROR_SUCCESS && !(allowMissing && missing))
        throw Error(kCannotAccessFile);
    // What is read, written or created here must be in the folder that was
    // checked, not at the far end of a link that replaced it meanwhile. Held
    // folders keep this true on Windows; the walk also catches such a swap
    // where nothing holds the folder (Wine lets a held folder be renamed).
    if (error != ERROR_PATH_NOT_FOUND)
        CheckRegularFolders(ParentFolder(path));
    if (error != ERROR_SUCCESS)
        return false;
    if ((attributes & kLinkOrFolder) != 0)
        throw Error(kRegularFilesOnly);
    return true;
}

UniqueFile CreateUpdateFile(const std::wstring& path, DWORD disposition, DWORD flags) {
    CheckUpdateFilePath(path, true);
    // A file that is already there is opened as it is and emptied only once
    // it has passed the checks: opened with CREATE_ALWAYS, a hard link planted
    // under this name would have the file it shares its data with emptied
    // before anything could look at it.
    const bool empty = disposition == CREATE_ALWAYS;
    UniqueFile file(CreateFileW(
        path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, empty ? OPEN_ALWAYS : disposition,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | flags, nullptr));
    const bool created = disposition == CREATE_NEW || GetLastError() != ERROR_ALREADY_EXISTS;
    if (!file)
        return file;
    BY_HANDLE_FILE_INFORMATION information{};
    const bool plainFile = GetFileInformationByHandle(file.get(), &information) &&
                           (information.dwFileAttributes & kLinkOrFolder) == 0 &&
                           information.nNumberOfLinks == 1;
    if (plainFile && SameFolderText(FinalPathOf(file.get()), LongNormalFolder(path))) {
        if (empty && !SetEndOfFile(file.get()))
            throw Error(kCannotAccessFile);
        return file;
    }
    // Whatever was opened is not ours to keep: a file this call created at
    // the far end of a link goes again.
    if (created) {
        FILE_DISPOSITION_INFO remove{TRUE};
        SetFileInformationByHandle(file.get(), FileDispositionInfo, &remove, sizeof remove);
    }
    throw Error(plainFile ? kRegularFoldersOnly : kRegularFilesOnly);
}

bool UpdateFileMatches(const std::wstring& path, const UpdateFile& file) {
    if (!CheckUpdateFilePath(path, true) || !PathExists(path))
        return false;
    // The size comes from the directory, so a file of another size is never
    // opened: a large model that changed costs nothing to notice.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        throw FileSystemError("file_size", GetLastError(), path);
    const std::uint64_t size =
        (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (size != file.size)
        return false;
    return vantrelprotection::HashProtectedFile(path) == file.digest;
}

void CopyUpdateFile(const std::wstring& source, const std::wstring& target) {
    CheckUpdateFilePath(source, false);
    CheckUpdateFilePath(target, true);
    if (!CopyFileW(source.c_str(), target.c_str(), FALSE))
        throw Error(kCannotCopy);
    // The copy takes the source's attributes, and a read-only copy could be
    // neither flushed here nor replaced or removed later.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    const DWORD writable = attributes & ~FILE_ATTRIBUTE_READONLY;
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (writable != attributes &&
         !SetFileAttributesW(target.c_str(), writable == 0 ? FILE_ATTRIBUTE_NORMAL : writable)))
        throw Error(kCannotCopy);
    // A copy is staged, restored or kept as a backup so that a rename can
    // later put it under an installed name; it must be on disk before that
    // rename counts, or a power cut could leave a program file of zeros.
    UniqueFile copy(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!copy || !FlushFileBuffers(copy.get()))
        throw Error(kCannotCopy);
}

void ReplaceUpdateFile(const std::wstring& source, const std::wstring& target) {
    CheckUpdateFilePath(source, false);
    CheckUpdateFilePath(target, true);
    if (!MoveFileExW(source.c_str(), target.c_str(), kReplaceFlags))
        throw Error(kCannotReplace);
}

void LinkOrCopyUpdateFile(const std::wstring& source, const std::wstring& newPath) {
    // Any failure (another volume, no hard links, a name already taken) falls
    // back to a copy, whose guards then see the source and the new path.
    if (!CreateHardLinkW(newPath.c_str(), source.c_str(), nullptr))
        CopyUpdateFile(source, newPath);
}

namespace {

// A fresh random name each time: a leftover of an earlier attempt never
// stands in the way, and recovery knows the name (IsAtomicWriteTemporaryOf).
std::wstring RandomTemporaryPath(const std::wstring& target) {
    const std::string random = RandomHex16();
    return target + L"." + std::wstring(random.begin(), random.end()) + L".tmp";
}

// CREATE_NEW never opens someone else's file, and the guard sees what opened.
UniqueFile CreateGuardedTemporary(const std::wstring& temporary) {
    return CreateUpdateFile(temporary, CREATE_NEW, FILE_FLAG_WRITE_THROUGH);
}

constexpr AtomicWriteRules kUpdateWrite{RandomTemporaryPath, CreateGuardedTemporary, kCannotSave,
                                        kCannotCommit, true};

}  // namespace

void WriteUpdateFileAtomically(const std::wstring& target, std::string_view bytes) {
    CheckUpdateFilePath(target, true);
    const std::wstring parent = ParentFolder(target);
    if (!parent.empty())
        CreateFolderTree(parent);
    WriteFileAtomically(target, bytes.data(), bytes.size(), kUpdateWrite);
}

void DeleteUpdateFileDurably(const std::wstring& path) {
    if (!DeleteFileW(path.c_str()))
        throw FileSystemError("remove", GetLastError(), path);
    // A deletion changes the folder that held the name, and Windows writes a
    // folder's metadata lazily: a power cut soon after can bring the name
    // back. FlushFileBuffers on a handle to the folder (a folder opens with
    // FILE_FLAG_BACKUP_SEMANTICS; a flush needs write access) writes the
    // folder's metadata, its entries, and then has the disk flush its own
    // cache: once it returns, the name is gone for good. A handle opened
    // with FILE_FLAG_WRITE_THROUGH covers only what is written through it,
    // and a write-through rename to a tombstone would leave a name to remove.
    const std::wstring folder = ParentFolder(path);
    UniqueFile handle(
        CreateFileW(folder.c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // A file system that cannot flush a folder still has the deletion in
    // hand: a power cut before its lazy writer runs undoes the deletion as a
    // whole, never in part, so this is no reason to report a failure.
    if (handle)
        FlushFileBuffers(handle.get());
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

std::wstring UpdateWorkFolder(const std::wstring& installationFolder) {
    return JoinPath(installationFolder, kUpdateWorkFolderName.wide);
}

void RemoveUpdateWorkFolder(const std::wstring& installationFolder) {
    const std::wstring workFolder = UpdateWorkFolder(installationFolder);
    CheckRegularFolders(workFolder);
    RemoveFolderTree(workFolder);
}

void RemoveUpdateLeftovers(const std::wstring& installationFolder) noexcept {
    try {
        if (PathExists(UpdateWorkFolder(installationFolder)))
            RemoveUpdateWorkFolder(installationFolder);
    } catch (...) {
        // A program still holds an entry, or the folder is no regular folder
        // and is left alone: either way nothing here is needed any more.
    }
}

}  // namespace vantrel
