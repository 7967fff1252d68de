// Quoting of command-line arguments so that CommandLineToArgvW hands each one
// back unchanged: paths with spaces, trailing backslashes and quotes included.
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

std::wstring QuoteArgument(std::wstring_view argument);

}  // namespace vantrel
