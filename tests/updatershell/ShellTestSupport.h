// Helpers of the updater program's suites: the user's cache folders and the
// installed-app registrations the updater reads.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace updatershelltest {

std::wstring LocalAppData();
// The folder of the cached updater copy for an installed updater of these bytes.
std::wstring UpdaterCacheFolder(std::string_view updaterBytes);

// Writes "InstallLocation" of a registration key under HKEY_CURRENT_USER; a
// value without its terminator when `terminated` is false.
void WriteLocation(const wchar_t* key, std::wstring_view location, DWORD type = REG_SZ,
                   bool terminated = true);
// Removes both registrations the updater reads.
void RemoveRegistrations();

}  // namespace updatershelltest
