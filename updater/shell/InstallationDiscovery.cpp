#include "updater/shell/InstallationDiscovery.h"

#include <windows.h>

#include <exception>
#include <vector>

#include "common/Error.h"
#include "common/FileNames.h"
#include "common/FileSystemError.h"
#include "common/Paths.h"
#include "common/Process.h"
#include "common/Registration.h"
#include "common/RelativeFiles.h"
#include "common/UniqueHandle.h"
#include "updater/shell/UserFolders.h"
#include "updater/transaction/Installation.h"

namespace vantrel {

namespace {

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
    std::wstring path;
    try {
        path = RunningProgramPath("Cannot locate program.");
    } catch (const Error&) {
        return std::nullopt;
    }
    const std::size_t separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos)
        return std::nullopt;
    path.resize(separator);
    return path;
}

FileIdentity IdentityAt(const std::wstring& path) {
    // Backup semantics: folders open too.
    const UniqueFile handle(CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle)
        throw FileSystemError("equivalent", GetLastError(), path);
    FileIdentity identity;
    if (const DWORD error = IdentityOf(handle.get(), identity); error != ERROR_SUCCESS)
        throw FileSystemError("equivalent", error, path);
    return identity;
}

}  // namespace

std::wstring DiscoverInstallationFolder() {
    const std::optional<std::wstring> fallback = DefaultInstallationFolder();
    if (!fallback)
        return {};
    for (const wchar_t* key : kRegistrationKeys) {
        const std::optional<std::wstring> location = ReadRegisteredLocation(key);
        if (location && IsReadableInstallation(*location))
            return *location;
    }
    return *fallback;
}

std::optional<std::wstring> InstallationToLeave(
    const std::optional<std::wstring>& commandLineFolder) {
    const std::optional<std::wstring> own = OwnFolder();
    // Only the marker's presence counts here; its content is not read.
    if (!own || !PathExists(JoinPath(*own, kInstallationMarkerName.wide)))
        return std::nullopt;
    if (commandLineFolder &&
        !(PathExists(*commandLineFolder) && SameFileObject(*commandLineFolder, *own)))
        return std::nullopt;
    return own;
}

bool SameFileObject(const std::wstring& first, const std::wstring& second) {
    return IdentityAt(first) == IdentityAt(second);
}

}  // namespace vantrel
