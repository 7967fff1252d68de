// Quoting of command-line arguments so that CommandLineToArgvW hands each one
// back unchanged: paths with spaces, trailing backslashes and quotes included;
// and the reading of numbers passed in them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

std::wstring QuoteArgument(std::wstring_view argument);

// A number at the start of an argument, read as the C library reads one:
// leading white space, one sign, then decimal digits up to the first other
// character. Each caller applies its own range to the magnitude.
struct LeadingDecimal {
    bool negative = false;
    // Stops growing once it passes kBeyond32Bits, so that any digit count fits.
    std::uint64_t magnitude = 0;
};
inline constexpr std::uint64_t kBeyond32Bits = 0x100000000;
// Nothing when no digit follows the white space and sign.
std::optional<LeadingDecimal> ReadLeadingDecimal(std::wstring_view text);

}  // namespace vantrel
