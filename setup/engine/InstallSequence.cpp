#include "setup/engine/InstallSequence.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "BuildSettings.h"
#include "common/AtomicWrite.h"
#include "common/Error.h"
#include "common/FileSystemError.h"
#include "common/FolderSecurity.h"
#include "common/InstallationLock.h"
#include "common/InstallFolder.h"
#include "common/Paths.h"
#include "common/Registration.h"
#include "common/RelativeFiles.h"
#include "common/ShutdownBlock.h"
#include "common/Shortcuts.h"
#include "common/Text.h"
#include "common/UniqueHandle.h"
#include "setup/InstallerMessages.h"
#include "setup/engine/InterruptedUpdate.h"
#include "setup/engine/UserData.h"
#include "setup/payload/Payload.h"
#include "setup/payload/PayloadVerification.h"

namespace vantrel {

namespace {

bool SetString(HKEY key, const wchar_t* name, const std::wstring& value) {
    // Stored with the terminating NUL, as the registry expects of REG_SZ.
    const DWORD size = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          size) == ERROR_SUCCESS;
}

void RegisterInstalledApp(const std::wstring& folder) {
    UniqueRegKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kRegistrationKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        throw Error("Cannot register installed app.");
    const std::pair<const wchar_t*, std::wstring> strings[] = {
        {L"DisplayName", L"Vantrel Tessivo Server (ID/password)"},
        {kDisplayVersionValue, Utf8ToWide(settings::kVersion, kInstallerText)},
        {L"Publisher", L"Vantrel"},
        {kInstallLocationValue, folder},
        {L"DisplayIcon", JoinPath(folder, kMainProgramName.wide)},
        {L"UninstallString", L"\"" + JoinPath(folder, kUninstallerName.wide) + L"\""},
        {L"HelpLink", settings::kHelpLink},
    };
    bool complete = true;
    for (const auto& [name, value] : strings) {
        if (!SetString(key.get(), name, value)) {
            complete = false;
            break;
        }
    }
    // These two are written whatever happened above; their results do not matter.
    const DWORD one = 1;
    for (const wchar_t* name : {L"NoModify", L"NoRepair"})
        RegSetValueExW(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                       sizeof one);
    key.reset();
    if (!complete)
        throw Error("Could not finish installed-app registration.");
}

// The folder passes the rules before and after the whole payload is verified
// (photo packs already valid in it are used in place): the verification may
// take long.
void VerifyForFolder(const std::wstring& folder) {
    CheckInstallationFolder(folder, kInstallerFolder);
    ProcessPhotoPackSources().targetFolder = folder;
    VerifyFullPayload();
    CheckInstallationFolder(folder, kInstallerFolder);
}

// Every folder from the drive root down, opened one name at a time without
// following links and held without delete sharing: none of them can then be
// renamed, removed or swapped for a link, so the paths written below reach
// the folder that was checked.
FolderChain HoldInstallationFolder(const std::wstring& target) {
    FolderChain chain;
    const DWORD error = OpenFolderChain(target, FolderSharing::kFolderOnTheWay, chain);
    if (error == kReparsePointEncountered)
        throw Error(kInstallerFolder.folderLink);
    if (error != ERROR_SUCCESS)
        throw FileSystemError("open", error, target);
    return chain;
}

// Makes the folders still missing below the nearest existing one, one name at
// a time through the held handle of the folder above. A name that exists by
// then fails the run: whoever made it meanwhile owns it, and the checks never
// saw it. Each new folder inherits its security from above, so it is judged
// by its handle too; one that fails is removed again.
void CreateAdministratorFolder(AdministratorFolder& held, const std::wstring& target) {
    std::vector<std::wstring> paths = FolderAndAncestors(target);
    paths.pop_back();  // the root, held first
    std::reverse(paths.begin(), paths.end());
    FolderChain& chain = held.chain;
    // The chain holds the root and every existing folder below it.
    for (std::size_t i = chain.above.size(); i < paths.size(); ++i) {
        const std::wstring name = paths[i].substr(paths[i].find_last_of(L'\\') + 1);
        UniqueFile made;
        const DWORD error = OpenEntry(chain.folder.get(), name,
                                      {kHeldFolderAccess, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       FILE_CREATE, FILE_DIRECTORY_FILE},
                                      made);
        if (error != ERROR_SUCCESS)
            throw FileSystemError("create_directories", error, paths[i]);
        const bool last = i + 1 == paths.size();
        if (!OnlyAdministratorsCanChangeFolder(made.get(),
                                               last ? FolderRole::kTarget : FolderRole::kAbove)) {
            DeleteOpenEntry(made.get());
            throw Error(kNotAdministratorFolder);
        }
        chain.above.push_back(std::move(chain.folder));
        chain.folder = std::move(made);
    }
    held.exists = true;
}

// Files and marker, under the installation lock: no updater or uninstaller
// changes the folder meanwhile, and the marker comes only after every file.
void WriteInstallation(const std::wstring& target, const FolderChain& held) {
    const InstallationLock lock = LockInstallation(held.folder.get(), kInstallerLock);
    const ReplacingFiles replacing;
    // Another program may have changed the folder until the lock was ours.
    CheckInstallationFolder(target, kInstallerFolder);
    const PhotoPackSources& sources = ProcessPhotoPackSources();
    // An update stopped half-way is settled before the first write: its
    // journal would otherwise put its backups over the files written here.
    // A photo pack kept in place was verified against the release.
    const LeftUpdate left = SettleInterruptedUpdate(target, [](std::wstring_view name) {
        return std::ranges::any_of(PayloadCatalogue(), [&](const PayloadEntry& entry) {
            return !entry.keepExisting && entry.fileName == name;
        });
    });
    for (const PayloadEntry& entry : PayloadCatalogue()) {
        const std::wstring destination = JoinPath(target, entry.fileName);
        if (entry.keepExisting && PathExists(destination))
            continue;
        if (IsPhotoPackId(entry.resourceId) && sources.photoPacksInPlace.contains(entry.resourceId))
            continue;
        const PayloadView bytes = GetPayload(entry.resourceId);
        WriteFileAtomically(destination, bytes.data, bytes.size, kInstallerWrite);
    }
    WriteFileAtomically(JoinPath(target, kInstallationMarkerName.wide), kInstallationMarker.data(),
                        kInstallationMarker.size(), kInstallerWrite);
    FinishLeftUpdate(target, left);
}

}  // namespace

void InstallIntoFolder(const std::wstring& folder, bool perUserSteps, bool desktopShortcut) {
    VerifyForFolder(folder);
    const std::wstring target = AbsoluteNormalFolder(folder);
    CreateFolderTree(target);
    WriteInstallation(target, HoldInstallationFolder(target));
    if (perUserSteps)
        CompletePerUserSetup(target, desktopShortcut);
}

void InstallAsAdministrator(const std::wstring& folder) {
    CheckInstallationFolder(folder, kInstallerFolder);
    const std::wstring target = AbsoluteNormalFolder(folder);
    std::optional<AdministratorFolder> held = HoldAdministratorFolder(target);
    if (!held)
        throw Error(kNotAdministratorFolder);
    if (!held->exists)
        CreateAdministratorFolder(*held, target);
    VerifyForFolder(target);
    WriteInstallation(target, held->chain);
}

void CompletePerUserSetup(const std::wstring& folder, bool desktopShortcut) {
    PrepareUserData(folder);
    const std::wstring program = JoinPath(folder, kMainProgramName.wide);
    CreateShortcut(ShortcutPath(false), program, kInstallerShortcut);
    if (desktopShortcut)
        CreateShortcut(ShortcutPath(true), program, kInstallerShortcut);
    RegisterInstalledApp(folder);
}

}  // namespace vantrel
