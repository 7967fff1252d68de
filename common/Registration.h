// The installed-app registration under HKEY_CURRENT_USER: written by the
// installer, its version updated by the updater, removed by the uninstaller.
#pragma once

#include <windows.h>

#include <array>
#include <optional>
#include <string>

namespace vantrel {

inline constexpr wchar_t kRegistrationKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VantrelTessivoServer";
// The key 5.2 installations wrote; the updater reads and updates it too.
inline constexpr wchar_t kLegacyRegistrationKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VantrelTessivo";
// Both, in the order the updater tries them.
inline constexpr std::array<const wchar_t*, 2> kRegistrationKeys = {kRegistrationKey,
                                                                    kLegacyRegistrationKey};
inline constexpr wchar_t kInstallLocationValue[] = L"InstallLocation";
inline constexpr wchar_t kDisplayVersionValue[] = L"DisplayVersion";

// "InstallLocation" of an open registration key, exactly as stored, when it is
// a REG_SZ value of at most 65,536 bytes; the text ends at its first NUL or
// at the end of the value, whichever comes first.
std::optional<std::wstring> ReadInstallLocation(HKEY key);
// The same for a registration key under HKEY_CURRENT_USER, by its path.
std::optional<std::wstring> ReadRegisteredLocation(const std::wstring& key);

}  // namespace vantrel
