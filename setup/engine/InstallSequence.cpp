#include "setup/engine/InstallSequence.h"

#include <windows.h>

#include <filesystem>
#include <vector>

#include "BuildSettings.h"
#include "common/AtomicWrite.h"
#include "common/Crypto.h"
#include "common/Error.h"
#include "common/FileStatus.h"
#include "common/FileSystemError.h"
#include "common/InstallFolder.h"
#include "common/Registration.h"
#include "common/Shortcuts.h"
#include "common/UniqueHandle.h"
#include "setup/download/PhotoPacks.h"
#include "setup/engine/UserData.h"
#include "setup/payload/Payload.h"
#include "setup/payload/PayloadVerification.h"

namespace vantrel {

namespace {

std::wstring Join(const std::wstring& folder, std::wstring_view name) {
    return (std::filesystem::path(folder) / name).wstring();
}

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
        {kDisplayVersionValue, Utf8ToWide(settings::kVersion, kInstallerCrypto)},
        {L"Publisher", L"Vantrel"},
        {kInstallLocationValue, folder},
        {L"DisplayIcon", Join(folder, kMainProgramFile)},
        {L"UninstallString", L"\"" + Join(folder, L"VantrelUninstall.exe") + L"\""},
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

std::wstring AbsoluteNormalFolder(const std::wstring& folder) {
    const DWORD needed = GetFullPathNameW(folder.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        throw FileSystemError("absolute", GetLastError(), folder);
    std::vector<wchar_t> buffer(needed);
    const DWORD length = GetFullPathNameW(folder.c_str(), needed, buffer.data(), nullptr);
    if (length == 0 || length >= needed)
        throw FileSystemError("absolute", GetLastError(), folder);
    return NormalFolderText(std::wstring(buffer.data(), length));
}

void InstallIntoFolder(const std::wstring& folder, bool perUserSteps, bool desktopShortcut) {
    CheckInstallationFolder(folder);
    PhotoPackSources& sources = ProcessPhotoPackSources();
    sources.targetFolder = folder;
    VerifyFullPayload();
    // The verification may have taken long: the folder is checked again.
    CheckInstallationFolder(folder);

    const std::wstring target = AbsoluteNormalFolder(folder);
    CreateFolderTree(target);
    CheckInstallationFolder(target);

    for (const PayloadEntry& entry : PayloadCatalogue()) {
        const std::wstring destination = Join(target, entry.fileName);
        if (entry.keepExisting && PathExists(destination))
            continue;
        if (IsPhotoPackId(entry.resourceId) && sources.photoPacksInPlace.contains(entry.resourceId))
            continue;
        const PayloadView bytes = GetPayload(entry.resourceId);
        WriteFileAtomically(destination, bytes.data, bytes.size);
    }
    WriteFileAtomically(Join(target, kInstallationMarkerName), kInstallationMarker.data(),
                        kInstallationMarker.size());

    if (perUserSteps)
        CompletePerUserSetup(target, desktopShortcut);
}

void CompletePerUserSetup(const std::wstring& folder, bool desktopShortcut) {
    PrepareUserData(folder);
    const std::wstring program = Join(folder, kMainProgramFile);
    CreateShortcut(ShortcutPath(false), program);
    if (desktopShortcut)
        CreateShortcut(ShortcutPath(true), program);
    RegisterInstalledApp(folder);
}

}  // namespace vantrel
