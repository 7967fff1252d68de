#include "setup/engine/InstallSequence.h"

#include <windows.h>

#include "BuildSettings.h"
#include "common/AtomicWrite.h"
#include "common/Error.h"
#include "common/InstallFolder.h"
#include "common/Paths.h"
#include "common/Registration.h"
#include "common/Shortcuts.h"
#include "common/Text.h"
#include "common/UniqueHandle.h"
#include "setup/InstallerMessages.h"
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

}  // namespace

void InstallIntoFolder(const std::wstring& folder, bool perUserSteps, bool desktopShortcut) {
    CheckInstallationFolder(folder, kInstallerFolder);
    PhotoPackSources& sources = ProcessPhotoPackSources();
    sources.targetFolder = folder;
    VerifyFullPayload();
    // The verification may have taken long: the folder is checked again.
    CheckInstallationFolder(folder, kInstallerFolder);

    const std::wstring target = AbsoluteNormalFolder(folder);
    CreateFolderTree(target);
    CheckInstallationFolder(target, kInstallerFolder);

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

    if (perUserSteps)
        CompletePerUserSetup(target, desktopShortcut);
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
