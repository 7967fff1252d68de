#include "common/Registration.h"

#include <windows.h>

#include <vector>

#include "common/UniqueHandle.h"

namespace vantrel {

namespace {

constexpr DWORD kLocationBufferBytes = 65536;

}  // namespace

std::optional<std::wstring> ReadInstallLocation(HKEY key) {
    std::vector<wchar_t> buffer(kLocationBufferBytes / sizeof(wchar_t), L'\0');
    DWORD type = 0;
    DWORD size = kLocationBufferBytes;
    if (RegQueryValueExW(key, kInstallLocationValue, nullptr, &type,
                         reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return std::nullopt;
    // The stored value need not end with a terminator.
    std::wstring location(buffer.data(), size / sizeof(wchar_t));
    if (const std::size_t end = location.find(L'\0'); end != std::wstring::npos)
        location.resize(end);
    return location;
}

std::optional<std::wstring> ReadRegisteredLocation(const std::wstring& key) {
    UniqueRegKey opened;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_QUERY_VALUE, opened.put()) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return ReadInstallLocation(opened.get());
}

}  // namespace vantrel
