#include "uninstall/Removal.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "common/Digest.h"
#include "common/Error.h"
#include "common/FileNames.h"
#include "common/FileSystemError.h"
#include "common/InstallFolder.h"
#include "common/InstallationLock.h"
#include "common/Paths.h"
#include "common/RelativeFiles.h"
#include "common/Sha256Stream.h"
#include "common/UniqueHandle.h"
#include "protection/VerifiedRelease.h"
#include "uninstall/CanonicalFolder.h"
#include "uninstall/HeldInstallation.h"
#include "uninstall/NameCase.h"
#include "uninstall/SignedNames.h"
#include "uninstall/UserEntries.h"
#include "updater/transaction/AtomicWriteLeftovers.h"
#include "updater/transaction/HeldFolders.h"
#include "updater/transaction/Recovery.h"
#include "updater/transaction/WorkFolder.h"

namespace vantrel {

namespace {

constexpr char kInUseMessage[] = "Close Vantrel Tessivo before uninstalling.";

bool IsReadOnly(HANDLE entry) {
    FILE_BASIC_INFO basic{};
    return GetFileInformationByHandleEx(entry, FileBasicInfo, &basic, sizeof basic) &&
           (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// A file of the release goes only as the file it is: a folder of its name,
// a read-only file and a file in use stop the removal there. A link of its
// name goes itself where the system can delete a link, and what it names
// stays in any case. With a digest, the file goes only when its content has
// it, judged through the handle that deletes it while nobody can write it;
// anything else of that name, a link included, is someone's own and stays.
void DeleteProgramFile(HANDLE folder, std::wstring_view name, std::string_view digest) {
    const bool judged = !digest.empty();
    UniqueFile entry;
    DWORD error = OpenEntry(
        folder, name,
        {DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | (judged ? FILE_READ_DATA : 0u),
         FILE_SHARE_READ | FILE_SHARE_DELETE | (judged ? 0u : FILE_SHARE_WRITE), FILE_OPEN,
         FILE_NON_DIRECTORY_FILE},
        entry);
    if (error == ERROR_INVALID_NAME)
        throw Error(kUnsafePathMessage);
    if (error == kReparsePointEncountered) {
        if (judged)
            return;
        error = DeleteEntry(folder, name);
    } else if (error == ERROR_SUCCESS) {
        if (judged &&
            !DigestTextsEqual(Sha256FileHex(entry.get(), vantrelprotection::kSoftwareFileDigest),
                              digest))
            return;
        error = IsReadOnly(entry.get()) ? ERROR_ACCESS_DENIED : DeleteOpenEntry(entry.get());
    }
    if (error != ERROR_SUCCESS && !IsAbsentError(error))
        throw Error(kInUseMessage);
}

// The entry itself (a link stays what it names, an empty folder goes too),
// read-only or not; nothing there is no failure.
void DeleteHeldEntry(HANDLE folder, const std::wstring& canonical, std::wstring_view name) {
    const DWORD error = DeleteEntry(folder, name);
    if (error != ERROR_SUCCESS && !IsAbsentError(error))
        throw FileSystemError("remove", error, JoinPath(canonical, name));
}

// Folders the programs make in an installation after it was installed; each
// goes with everything in it, through the held folder, never through a link.
constexpr const wchar_t* kOwnFolders[] = {
    kDownloadFolderName.wide,
};

void RemoveOwnFolder(HANDLE folder, const std::wstring& canonical, std::wstring_view name) {
    try {
        RemoveFolderEntry(folder, name, JoinPath(canonical, name));
    } catch (const FileSystemError& failure) {
        if (!IsAbsentError(failure.Code()))
            throw;
    }
}

// What atomic writes cut short left in the held folder. A folder handle
// keeps the name pattern of its first listing, and opening an entry through
// the held handle lists that one name on some systems (see OpenEntry), so
// the folder is listed through a handle of its own, opened from the held
// folder above it: neither folder can be renamed while both are held.
std::vector<std::wstring> HeldAtomicWriteLeftovers(const HeldInstallation& held,
                                                   const std::wstring& canonical) {
    UniqueFile listing;
    const DWORD error =
        OpenEntry(held.parent.folder.get(), std::filesystem::path(canonical).filename().wstring(),
                  {FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                   FILE_OPEN, FILE_DIRECTORY_FILE},
                  listing);
    if (error != ERROR_SUCCESS)
        throw FileSystemError("directory_iterator", error, canonical);
    return ListAtomicWriteLeftovers(listing.get(), canonical);
}

// An update stopped half-way is rolled back first, with the updater's own
// recovery under the installation lock, and its work folder goes: removed
// around it, the journal would outlive the installation and the backups,
// gigabytes of them, would stay behind. Runs before the removal holds the
// folder, since that hold shares reading only and the rollback renames files
// into it. A folder that cannot be walked or carries no marker is left to the
// removal, which says why.
void RollBackInterruptedUpdate(const std::wstring& canonical) {
    if (!PathExists(UpdateWorkFolder(canonical), PathStatusFollowingLinks))
        return;
    HeldFolder held;
    if (WalkToFolder(canonical, false, held) != ERROR_SUCCESS)
        return;
    const InstallationLock lock = LockForRemoval(held.Handle());
    if (ReadHeldEntry(held.Handle(), kInstallationMarkerName.wide, kInstallationMarker.size()) !=
        kInstallationMarker)
        return;
    // A running application would make the rollback fail as if it could
    // never be done; it is the user's to close first, as for the removal. A
    // running program cannot be opened for writing.
    UniqueFile application;
    const DWORD error = OpenEntry(held.Handle(), kMainProgramName.wide,
                                  {FILE_WRITE_DATA | FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   FILE_OPEN, FILE_NON_DIRECTORY_FILE},
                                  application);
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED)
        throw Error(kInUseMessage);
    application.reset();
    try {
        RecoverInterruptedUpdate(canonical, [](const std::wstring&) {});
    } catch (const Error&) {
        throw Error(kInterruptedUpdateMessage);
    }
    // Recovery leaves quietly what could not go; the removal may not.
    if (PathExists(UpdateWorkFolder(canonical), PathStatusFollowingLinks))
        RemoveUpdateWorkFolder(canonical);
}

bool HasEntry(HANDLE folder, std::wstring_view name) {
    UniqueFile entry;
    const DWORD error =
        OpenEntry(folder, name,
                  {FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                   FILE_OPEN, 0},
                  entry);
    return !IsAbsentError(error);
}

// Everything after the folder is held: nothing below names a path to the
// file system, only names relative to the held folder.
void RemoveHeldInstallation(const HeldInstallation& held, const std::wstring& canonical,
                            bool includeUserEntries, std::span<const RemovalRow> list) {
    const HANDLE folder = held.folder.get();
    const InstallationLock lock = LockForRemoval(folder);
    if (ReadHeldEntry(folder, kInstallationMarkerName.wide, kInstallationMarker.size()) !=
        kInstallationMarker)
        throw Error(kNotInstallationMessage);
    // Rolled back and removed before the hold: a work folder now is another
    // update that started in between.
    if (HasEntry(folder, kUpdateWorkFolderName.wide))
        throw Error(kRemovalBusyMessage);

    // Read before anything goes: the list removes the release manifest.
    std::vector<HeldName> signedNames = SignedFileNames(folder);
    std::erase_if(signedNames, [&](const HeldName& signedName) {
        return SameName(signedName.name, kInstallationMarkerName.wide) ||
               std::ranges::any_of(list, [&](const RemovalRow& row) {
                   return SameName(signedName.name, row.fileName);
               });
    });

    const std::wstring comparableFolder = WithOneSeparatorForm(canonical);
    const auto removeProgramFile = [&](std::wstring_view name, std::string_view digest) {
        if (WithOneSeparatorForm(ParentFolder(JoinPath(canonical, name))) != comparableFolder)
            throw Error(kUnsafePathMessage);
        // The first row is the application: while it runs nothing is deleted.
        DeleteProgramFile(folder, name, digest);
    };
    for (const RemovalRow& row : list) {
        if (!row.keepExisting && !IsSignedTextName(row.fileName))
            removeProgramFile(row.fileName, {});
    }
    for (const HeldName& signedName : signedNames)
        removeProgramFile(signedName.name, signedName.digest);
    // The texts go after the files they name, so that a removal stopped
    // before them still finds those names when it is run again.
    for (const SignedText& signedText : kSignedTexts) {
        DeleteHeldEntry(folder, canonical, signedText.text);
        DeleteHeldEntry(folder, canonical, signedText.signature);
    }
    for (const std::wstring& leftover : HeldAtomicWriteLeftovers(held, canonical))
        DeleteHeldEntry(folder, canonical, leftover);
    for (const wchar_t* own : kOwnFolders)
        RemoveOwnFolder(folder, canonical, own);
    if (includeUserEntries)
        RemoveUserEntries(canonical);
    // Last of all, so that after any failure the folder is still recognised
    // and a second run finishes the job.
    DeleteHeldEntry(folder, canonical, kInstallationMarkerName.wide);
}

}  // namespace

void RemoveInstallation(const std::wstring& folder, bool includeUserEntries) {
    RemoveInstallation(folder, includeUserEntries, RemovalList());
}

void RemoveInstallation(const std::wstring& folder, bool includeUserEntries,
                        std::span<const RemovalRow> list) {
    const std::wstring canonical = CanonicalFolder(folder);
    CheckRemovalFolder(canonical);
    RollBackInterruptedUpdate(canonical);
    RemoveHeldInstallation(HoldInstallationFolder(canonical), canonical, includeUserEntries, list);
}

void RemoveProtectedInstallation(const std::wstring& folder) {
    const std::wstring canonical = CanonicalFolder(folder);
    CheckRemovalFolder(canonical);
    // Judged, let go, and held again for the removal: the verdict says that
    // nobody but the administrators can rename or replace the folder or any
    // folder above it in between, and the identity shows it is the one judged.
    const FileIdentity judged = RequireAdministratorFolder(canonical);
    RollBackInterruptedUpdate(canonical);
    const HeldInstallation held = HoldInstallationFolder(canonical);
    FileIdentity identity;
    if (IdentityOf(held.folder.get(), identity) != ERROR_SUCCESS || !(identity == judged))
        throw Error(kNotAdministratorFolderMessage);
    RemoveHeldInstallation(held, canonical, false, RemovalList());
}

}  // namespace vantrel
