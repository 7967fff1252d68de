#include "common/CommandLine.h"

namespace vantrel {

std::wstring QuoteArgument(std::wstring_view argument) {
    // Backslashes are literal unless they precede a quote; before a quote (the
    // closing one included) each must be doubled, and an embedded quote gets
    // one more backslash of its own.
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

}  // namespace vantrel
