#include "tests/updatershell/ShellTestSupport.h"

#include <optional>
#include <stdexcept>

#include "common/Text.h"
#include "tests/support/TestSupport.h"
#include "common/LocalAppData.h"
#include "common/Registration.h"
#include "common/UniqueHandle.h"
#include "updater/transaction/UpdaterMessages.h"

namespace updatershelltest {

std::wstring LocalAppData() {
    const std::optional<std::wstring> folder = vantrel::LocalAppDataFolder();
    if (!folder)
        throw std::runtime_error("no local application data folder");
    return *folder;
}

// Only computes the path and creates nothing; the content digest as last part gives updaters with
// different bytes separate folders.
std::wstring UpdaterCacheFolder(std::string_view updaterBytes) {
    return LocalAppData() + L"\\VantrelServer\\Updater\\" +
           vantrel::Utf8ToWide(vantreltest::DigestOf(updaterBytes), vantrel::kUpdaterText);
}

void WriteLocation(const wchar_t* key, std::wstring_view location, DWORD type, bool terminated) {
    vantrel::UniqueRegKey opened;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, opened.put(),
                        nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot create the registration");
    const std::wstring value(location);
    // The registry stores exactly the bytes counted here: "C:\A" is 4 units, so 10 bytes with the
    // terminator and 8 without.
    const std::size_t units = value.size() + (terminated ? 1 : 0);
    if (RegSetValueExW(opened.get(), vantrel::kInstallLocationValue, 0, type,
                       reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(units * sizeof(wchar_t))) != ERROR_SUCCESS)
        throw std::runtime_error("cannot write the registration");
}

void RemoveRegistrations() {
    // Results are ignored because a key may not exist, which lets this run before and after a
    // case.
    for (const wchar_t* key : vantrel::kRegistrationKeys)
        RegDeleteKeyW(HKEY_CURRENT_USER, key);
}

}  // namespace updatershelltest
