#include "common/CommandLine.h"

#include <cwctype>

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

std::optional<LeadingDecimal> ReadLeadingDecimal(std::wstring_view text) {
    std::size_t at = 0;
    while (at < text.size() && std::iswspace(text[at]))
        ++at;
    LeadingDecimal number;
    if (at < text.size() && (text[at] == L'+' || text[at] == L'-'))
        number.negative = text[at++] == L'-';
    const std::size_t firstDigit = at;
    for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at)
        if (number.magnitude <= kBeyond32Bits)
            number.magnitude = number.magnitude * 10 + static_cast<unsigned>(text[at] - L'0');
    if (at == firstDigit)
        return std::nullopt;
    return number;
}

}  // namespace vantrel
