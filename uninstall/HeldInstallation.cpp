#include "uninstall/HeldInstallation.h"

#include <filesystem>

#include "common/Error.h"
#include "common/FileContents.h"
#include "common/FileSystemError.h"
#include "common/FolderSecurity.h"
#include "common/Paths.h"

namespace vantrel {

namespace {

// Long enough for another program to finish a step and let go, short enough
// for a user who waits in front of the message.
constexpr DWORD kBusyWaitMilliseconds = 5000;
constexpr DWORD kBusyRetryMilliseconds = 100;

// Listing, opening entries below it and telling which folder it is. No write
// and no delete access: a process whose current folder this is (the
// application started from its shortcut, the removal run itself) holds it
// without sharing deletion, and must not make the removal fail.
constexpr ACCESS_MASK kInstallationFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// Opens the folder, waiting while someone else holds it for writing.
template <typename Open>
DWORD OpenWaitingForWriters(Open open) {
    const ULONGLONG end = GetTickCount64() + kBusyWaitMilliseconds;
    for (;;) {
        const DWORD error = open();
        if (error != ERROR_SHARING_VIOLATION || GetTickCount64() >= end)
            return error;
        Sleep(kBusyRetryMilliseconds);
    }
}

void ThrowHoldFailure(DWORD error, const std::wstring& canonical) {
    if (error == ERROR_SHARING_VIOLATION)
        throw Error(kRemovalBusyMessage);
    // The canonical form followed every link; one there now was put in since.
    if (error == kReparsePointEncountered)
        throw Error(kUnsafePathMessage);
    if (IsAbsentError(error))
        throw Error(kNotInstallationMessage);
    throw FileSystemError("exists", error, canonical);
}

}  // namespace

void CheckRemovalFolder(const std::wstring& canonical) {
    if (!std::filesystem::path(canonical).has_relative_path())
        throw Error(kRemovalDriveRootMessage);
    if (IsSystemFolder(canonical))
        throw Error(kRemovalSystemFolderMessage);
}

FileIdentity RequireAdministratorFolder(const std::wstring& canonical) {
    const std::optional<AdministratorFolder> judged = HoldAdministratorFolder(canonical);
    FileIdentity identity;
    if (!judged || !judged->exists ||
        IdentityOf(judged->chain.folder.get(), identity) != ERROR_SUCCESS)
        throw Error(kNotAdministratorFolderMessage);
    return identity;
}

HeldInstallation HoldInstallationFolder(const std::wstring& canonical) {
    const std::wstring name = std::filesystem::path(canonical).filename().wstring();
    if (name.empty())
        throw Error(kRemovalDriveRootMessage);
    HeldInstallation held;
    // The folders above share writing (they are never empty, and others work
    // in them too) but never deletion: none of them can be renamed away.
    DWORD error = OpenWaitingForWriters([&] {
        return OpenFolderChain(ParentFolder(canonical), FolderSharing::kFolderOnTheWay,
                               held.parent);
    });
    if (error == ERROR_SUCCESS)
        error = OpenWaitingForWriters([&] {
            return OpenEntry(
                held.parent.folder.get(), name,
                {kInstallationFolderAccess, FILE_SHARE_READ, FILE_OPEN, FILE_DIRECTORY_FILE},
                held.folder);
        });
    if (error != ERROR_SUCCESS)
        ThrowHoldFailure(error, canonical);
    return held;
}

InstallationLock LockForRemoval(HANDLE folder) {
    return LockInstallation(folder, {kBusyWaitMilliseconds, kRemovalBusyMessage});
}

std::optional<std::string> ReadHeldEntry(HANDLE folder, std::wstring_view name, std::size_t limit) {
    UniqueFile file;
    if (OpenEntry(folder, name,
                  {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                   FILE_NON_DIRECTORY_FILE},
                  file) != ERROR_SUCCESS)
        return std::nullopt;
    BoundedRead read = ReadWholeFile(file.get(), limit);
    if (read.end != ReadEnd::kEndOfFile)
        return std::nullopt;
    return std::move(read.bytes);
}

}  // namespace vantrel
