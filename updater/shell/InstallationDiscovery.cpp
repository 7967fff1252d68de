#include "updater/shell/InstallationDiscovery.h"

#include <windows.h>

#include <array>
#include <exception>
#include <vector>

#include "common/FileStatus.h"
#include "common/FileSystemError.h"
#include "common/InstallFolder.h"
#include "common/Registration.h"
#include "common/UniqueHandle.h"
#include "updater/engine/GuardedFiles.h"
#include "updater/engine/InstalledState.h"
#include "updater/shell/SelfRelaunch.h"

namespace vantrel {

namespace {

constexpr wchar_t kUninstallKeys[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// The registration this edition writes, then the one of the earlier product name.
constexpr std::array<const wchar_t*, 2> kRegistrationNames = {L"VantrelTessivoServer",
                                                              L"VantrelTessivo"};
constexpr DWORD kLocationBufferBytes = 65536;
constexpr DWORD kModulePathUnits = 32768;

// "InstallLocation" of one registration, when it is a REG_SZ string.
std::optional<std::wstring> RegisteredLocation(const wchar_t* name) {
    UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, (std::wstring(kUninstallKeys) + name).c_str(), 0,
                      KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<wchar_t> buffer(kLocationBufferBytes / sizeof(wchar_t), L'\0');
    DWORD type = 0;
    DWORD size = kLocationBufferBytes;
    if (RegQueryValueExW(key.get(), kInstallLocationValue, nullptr, &type,
                         reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return std::nullopt;
    // The value need not end with a terminator: its size bounds the text.
    std::wstring location(buffer.data(), size / sizeof(wchar_t));
    if (const std::size_t end = location.find(L'\0'); end != std::wstring::npos)
        location.resize(end);
    return location;
}

bool IsReadableInstallation(const std::wstring& folder) {
    try {
        ReadInstalledVersion(folder);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The folder of the running program; nothing when its path cannot be had whole.
std::optional<std::wstring> OwnFolder() {
    std::vector<wchar_t> buffer(kModulePathUnits);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), kModulePathUnits);
    if (length == 0 || length >= kModulePathUnits)
        return std::nullopt;
    std::wstring path(buffer.data(), length);
    const std::size_t separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos)
        return std::nullopt;
    path.resize(separator);
    return path;
}

BY_HANDLE_FILE_INFORMATION IdentityOf(const std::wstring& path) {
    // Backup semantics: folders open too.
    const UniqueFile handle(CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!handle || !GetFileInformationByHandle(handle.get(), &information))
        throw FileSystemError("equivalent", GetLastError(), path);
    return information;
}

}  // namespace

std::wstring DiscoverInstallationFolder() {
    const std::optional<std::wstring> localAppData = LocalAppDataFolder();
    if (!localAppData)
        return {};
    for (const wchar_t* name : kRegistrationNames) {
        const std::optional<std::wstring> location = RegisteredLocation(name);
        if (location && IsReadableInstallation(*location))
            return *location;
    }
    return JoinUpdatePath(JoinUpdatePath(*localAppData, L"Programs"), L"Vantrel Tessivo");
}

std::optional<std::wstring> InstallationToLeave(
    const std::optional<std::wstring>& commandLineFolder) {
    const std::optional<std::wstring> own = OwnFolder();
    // Only the marker's presence counts here; its content is not read.
    if (!own || !PathExists(JoinUpdatePath(*own, kInstallationMarkerName)))
        return std::nullopt;
    if (commandLineFolder &&
        !(PathExists(*commandLineFolder) && SameFileObject(*commandLineFolder, *own)))
        return std::nullopt;
    return own;
}

bool SameFileObject(const std::wstring& first, const std::wstring& second) {
    const BY_HANDLE_FILE_INFORMATION a = IdentityOf(first);
    const BY_HANDLE_FILE_INFORMATION b = IdentityOf(second);
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace vantrel
