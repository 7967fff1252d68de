#include "uninstall/Removal.h"

#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <optional>
#include <vector>

#include "common/Digest.h"
#include "common/Error.h"
#include "common/FileSystemError.h"
#include "common/InstallFolder.h"
#include "common/Paths.h"
#include "common/Registration.h"
#include "common/ReleaseManifest.h"
#include "common/Shortcuts.h"
#include "common/Signature.h"
#include "common/Text.h"
#include "common/UniqueHandle.h"
#include "protection/VerifiedRelease.h"
#include "uninstall/HeldInstallation.h"
#include "uninstall/UninstallerMessages.h"
#include "updater/transaction/GuardedFiles.h"
#include "updater/transaction/HeldFolders.h"
#include "updater/transaction/Recovery.h"
#include "updater/rules/UpdateManifest.h"
#include "updater/transaction/UpdaterMessages.h"
#include "updater/transaction/AtomicWriteLeftovers.h"
#include "updater/transaction/WorkFolder.h"

namespace vantrel {

namespace {

constexpr char kInUseMessage[] = "Close Vantrel Tessivo before uninstalling.";
constexpr char kShortcutMessage[] = "Cannot inspect shortcut.";
constexpr char kRegistrationMessage[] = "Cannot remove installed-app registration.";

// Shell link targets and registry values hold at most this many characters.
constexpr DWORD kShortcutTargetUnits = 32768;
constexpr DWORD kRegistrationValueBytes = 65536;

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// "\" and "/" are one separator and a run of them counts once; letter case
// matters, and so does a trailing separator.
std::wstring ComparablePath(std::wstring_view path) {
    std::wstring comparable;
    for (wchar_t c : path) {
        if (!IsSeparator(c)) {
            comparable.push_back(c);
        } else if (comparable.empty() || comparable.back() != L'\\') {
            comparable.push_back(L'\\');
        }
    }
    return comparable;
}

wchar_t AsciiLower(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// Shortcut targets and "InstallLocation" are compared as the installer wrote
// them: only the ASCII letter case may differ.
bool SameName(std::wstring_view a, std::wstring_view b) {
    return std::ranges::equal(a, b,
                              [](wchar_t x, wchar_t y) { return AsciiLower(x) == AsciiLower(y); });
}

// Removes the shortcut itself, never what a link points to, and a read-only
// one as well; nothing there is no failure.
void RemoveEntry(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (IsAbsentError(error))
            return;
        throw FileSystemError("remove", error, path);
    }
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str()))
        return;
    DWORD error = GetLastError();
    if (!folder && error == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
        if (DeleteFileW(path.c_str()))
            return;
        error = GetLastError();
        // The file stays, so it keeps the protection it had.
        SetFileAttributesW(path.c_str(), attributes);
    }
    if (IsAbsentError(error))
        return;
    throw FileSystemError("remove", error, path);
}

// A file name a signed text vouches for, with the digest its file must have
// to go; no digest where the release manifest vouches for the name.
struct SignedName {
    std::string name;
    std::string digest;
};

std::vector<SignedName> ReleaseFileNames(std::string_view text, std::string_view signature,
                                         const ReleaseKey& key) {
    std::vector<SignedName> names;
    for (std::string& name : vantrelprotection::SignedReleaseFileNames(text, signature, key))
        names.push_back({std::move(name), {}});
    return names;
}

// The update record says what it put in place, not what the folder holds
// now: a file of that name may since be the user's own.
std::vector<SignedName> UpdateFileNames(std::string_view text, std::string_view signature,
                                        const ReleaseKey& key) {
    std::vector<SignedName> names;
    for (const auto& [name, file] : ParseUpdateManifest(text, signature, key).files)
        names.push_back({name, file.digest});
    return names;
}

// The folder's signed texts that name the files of its release: the release
// manifest, and the record of an update, which alone names files that are
// neither programs nor libraries (a sample chart an update added).
struct SignedText {
    const wchar_t* text;
    const wchar_t* signature;
    std::size_t limit;
    std::vector<SignedName> (*names)(std::string_view text, std::string_view signature,
                                     const ReleaseKey& key);
};
const SignedText kSignedTexts[] = {
    {kReleaseManifestName.wide, kReleaseSignatureName.wide, kMaxReleaseManifestSize,
     ReleaseFileNames},
    {kUpdateManifestName.wide, kUpdateSignatureName.wide, kMaxUpdateManifestSize, UpdateFileNames},
};

struct HeldName {
    std::wstring name;
    std::string digest;  // empty: the name alone decides
};

bool IsSignedTextName(std::wstring_view name) {
    return std::ranges::any_of(kSignedTexts, [&](const SignedText& signedText) {
        return SameName(name, signedText.text) || SameName(name, signedText.signature);
    });
}

// The file names the held folder's signed texts vouch for. A text adds its
// names only when it verifies as a whole with the built-in key: one that is
// missing, unreadable, unsigned or with any unsound line (a path where a
// file name belongs) adds nothing, and the removal list alone applies.
// A name both texts vouch for keeps the release manifest's word: no digest.
std::vector<HeldName> SignedFileNames(HANDLE folder) {
    const ReleaseKey key = BuiltInReleaseKey(kUpdaterSignature);
    std::vector<HeldName> names;
    for (const SignedText& signedText : kSignedTexts) {
        const std::optional<std::string> text =
            ReadHeldEntry(folder, signedText.text, signedText.limit);
        const std::optional<std::string> signature =
            ReadHeldEntry(folder, signedText.signature, signedText.limit);
        if (!text || !signature)
            continue;
        try {
            for (const SignedName& signedName : signedText.names(*text, *signature, key)) {
                HeldName held{Utf8ToWide(signedName.name, kUninstallerText), signedName.digest};
                const auto same = std::ranges::find_if(
                    names, [&](const HeldName& known) { return SameName(known.name, held.name); });
                if (same == names.end())
                    names.push_back(std::move(held));
                else if (held.digest.empty())
                    same->digest.clear();
            }
        } catch (const Error&) {
            // Vouches for nothing.
        }
    }
    return names;
}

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
    std::vector<FolderEntry> entries;
    DWORD error =
        OpenEntry(held.parent.folder.get(), std::filesystem::path(canonical).filename().wstring(),
                  {FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                   FILE_OPEN, FILE_DIRECTORY_FILE},
                  listing);
    if (error == ERROR_SUCCESS)
        error = ListFolder(listing.get(), entries);
    if (error != ERROR_SUCCESS)
        throw FileSystemError("directory_iterator", error, canonical);
    std::vector<std::wstring> leftovers;
    for (const FolderEntry& entry : entries)
        if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && IsAtomicWriteLeftover(entry.name))
            leftovers.push_back(entry.name);
    return leftovers;
}

// An update stopped half-way is rolled back first, with the updater's own
// recovery under the installation lock, and its work folder goes: removed
// around it, the journal would outlive the installation and the backups,
// gigabytes of them, would stay behind. Runs before the removal holds the
// folder, since that hold shares reading only and the rollback renames files
// into it. A folder that cannot be walked or carries no marker is left to the
// removal, which says why.
void RollBackInterruptedUpdate(const std::wstring& canonical) {
    if (!PathExists(UpdateWorkFolder(canonical), QueryPathState))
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
    if (PathExists(UpdateWorkFolder(canonical), QueryPathState))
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

    const std::wstring comparableFolder = ComparablePath(canonical);
    const auto removeProgramFile = [&](std::wstring_view name, std::string_view digest) {
        if (ComparablePath(ParentFolder(JoinPath(canonical, name))) != comparableFolder)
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

std::wstring FullPath(const std::wstring& path) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()),
                                              buffer.data(), nullptr);
        if (length == 0)
            throw FileSystemError("absolute", GetLastError(), path);
        if (length < buffer.size())
            return std::wstring(buffer.data(), length);
        buffer.resize(length);
    }
}

// 0 with the thread's last error set when the system cannot name the file.
DWORD FinalPathName(HANDLE handle, DWORD flags, std::wstring& name) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(),
                                                       static_cast<DWORD>(buffer.size()), flags);
        if (length == 0)
            return 0;
        if (length < buffer.size()) {
            name.assign(buffer.data(), length);
            return length;
        }
        buffer.resize(length);
    }
}

// The drive-letter or share form when there is one; a volume without a
// drive letter keeps its device path.
std::wstring FinalPathOf(HANDLE handle, const std::wstring& path) {
    std::wstring name;
    if (FinalPathName(handle, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS, name) == 0) {
        const DWORD error = GetLastError();
        if (error != ERROR_PATH_NOT_FOUND)
            throw FileSystemError("weakly_canonical", error, path);
        if (FinalPathName(handle, FILE_NAME_NORMALIZED | VOLUME_NAME_NT, name) == 0)
            throw FileSystemError("weakly_canonical", GetLastError(), path);
        return L"\\\\?\\GLOBALROOT" + name;
    }
    constexpr std::wstring_view kLocal = L"\\\\?\\";
    constexpr std::wstring_view kShare = L"\\\\?\\UNC\\";
    if (name.starts_with(kShare))
        return L"\\\\" + name.substr(kShare.size());
    if (name.starts_with(kLocal) && name.size() >= kLocal.size() + 2 &&
        name[kLocal.size() + 1] == L':')
        return name.substr(kLocal.size());
    return name;
}

}  // namespace

PathState QueryPathState(const std::wstring& path, DWORD& error) {
    DWORD attributes = 0;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        attributes = data.dwFileAttributes;
    } else {
        error = GetLastError();
        // A file opened without sharing cannot be asked, but it can be listed.
        if (error != ERROR_SHARING_VIOLATION)
            return IsAbsentError(error) ? PathState::kAbsent : PathState::kFailed;
        WIN32_FIND_DATAW found;
        const UniqueFind find(FindFirstFileW(path.c_str(), &found));
        if (!find) {
            error = GetLastError();
            return IsAbsentError(error) ? PathState::kAbsent : PathState::kFailed;
        }
        attributes = found.dwFileAttributes;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // A link is there only when what it points to is.
        const UniqueFile target(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                            nullptr));
        if (!target) {
            error = GetLastError();
            return IsAbsentError(error) ? PathState::kAbsent : PathState::kFailed;
        }
    }
    return PathState::kPresent;
}

std::wstring CanonicalFolder(const std::wstring& folder) {
    const std::wstring absolute = FullPath(folder);
    for (const std::wstring& existing : FolderAndAncestors(absolute)) {
        const UniqueFile handle(CreateFileW(existing.c_str(), FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                            nullptr));
        if (!handle) {
            const DWORD error = GetLastError();
            if (IsAbsentError(error))
                continue;
            throw FileSystemError("weakly_canonical", error, absolute);
        }
        // Each ancestor is a leading part of the text, so what follows it is
        // the part that does not exist yet.
        std::wstring_view rest = std::wstring_view(absolute).substr(existing.size());
        while (!rest.empty() && IsSeparator(rest.front()))
            rest.remove_prefix(1);
        std::wstring canonical = FinalPathOf(handle.get(), absolute);
        if (!rest.empty())
            canonical = JoinPath(canonical, rest);
        return NormalFolderText(canonical);
    }
    return NormalFolderText(absolute);
}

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

void RemoveUserEntries(const std::wstring& folder) {
    const std::wstring program = JoinPath(folder, kMainProgramName.wide);
    RemoveShortcutTo(ShortcutPath(true), program);
    RemoveShortcutTo(ShortcutPath(false), program);
    RemoveRegistration(folder);
}

void RemoveShortcutTo(const std::wstring& shortcut, const std::wstring& program) {
    if (!PathExists(shortcut, QueryPathState))
        return;
    ComPtr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                link.put())))
        throw Error(kShortcutMessage);
    // A shortcut that cannot be read may belong to anyone: it stays.
    ComPtr<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, file.put())) ||
        FAILED(file->Load(shortcut.c_str(), STGM_READ)))
        return;
    std::vector<wchar_t> target(kShortcutTargetUnits, L'\0');
    if (FAILED(link->GetPath(target.data(), kShortcutTargetUnits, nullptr, SLGP_RAWPATH)))
        return;
    target.back() = L'\0';
    if (SameName(target.data(), program))
        RemoveEntry(shortcut);
}

void RemoveRegistration(const std::wstring& folder) {
    UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRegistrationKey, 0, KEY_QUERY_VALUE, key.put()) !=
        ERROR_SUCCESS)
        return;
    std::vector<BYTE> buffer(kRegistrationValueBytes, 0);
    DWORD type = 0;
    DWORD size = kRegistrationValueBytes;
    const LSTATUS status =
        RegQueryValueExW(key.get(), kInstallLocationValue, nullptr, &type, buffer.data(), &size);
    key.reset();
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return;
    // The stored text may lack its terminating NUL; never read past the data.
    const auto* text = reinterpret_cast<const wchar_t*>(buffer.data());
    const std::wstring location(text, wcsnlen(text, size / sizeof(wchar_t)));
    if (!SameName(location, folder))
        return;
    if (RegDeleteTreeW(HKEY_CURRENT_USER, kRegistrationKey) != ERROR_SUCCESS)
        throw Error(kRegistrationMessage);
}

}  // namespace vantrel
