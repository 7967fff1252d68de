// How the uninstaller compares the names the installer wrote (shortcut
// targets, "InstallLocation", the file names of a folder's signed texts): only
// the ASCII letter case may differ.
#pragma once

#include <algorithm>
#include <string_view>

namespace vantrel {

inline wchar_t AsciiLower(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

inline bool SameName(std::wstring_view a, std::wstring_view b) {
    return std::ranges::equal(a, b,
                              [](wchar_t x, wchar_t y) { return AsciiLower(x) == AsciiLower(y); });
}

}  // namespace vantrel
