#include "common/FileSystemError.h"

#include "common/Text.h"
#include "common/UniqueHandle.h"

namespace vantrel {

std::string SystemErrorText(DWORD code) {
    UniqueLocalString buffer;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
        reinterpret_cast<wchar_t*>(buffer.put()), 0, nullptr);
    std::wstring text;
    if (length != 0 && buffer)
        text.assign(buffer.get(), length);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    if (text.empty())
        return "error " + std::to_string(code);
    return WideToUtf8(text);
}

FileSystemError::FileSystemError(std::string_view operation, DWORD code, const std::wstring& path)
    : Error(std::string(operation) + ": " + SystemErrorText(code) + ": \"" + WideToUtf8(path) +
            "\""),
      code_(code) {}

}  // namespace vantrel
