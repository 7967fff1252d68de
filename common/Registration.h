// The installed-app registration under HKEY_CURRENT_USER: written by the
// installer, its version updated by the updater, removed by the uninstaller.
#pragma once

namespace vantrel {

inline constexpr wchar_t kRegistrationKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VantrelTessivoServer";
inline constexpr wchar_t kInstallLocationValue[] = L"InstallLocation";
inline constexpr wchar_t kDisplayVersionValue[] = L"DisplayVersion";

}  // namespace vantrel
