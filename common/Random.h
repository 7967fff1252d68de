// Random name fragments from the system's preferred generator.
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

// 16 lowercase hex characters (8 random bytes); "Windows cryptography failed."
// when the generator refuses.
std::string RandomHex16();

// The name a file is written under before it takes `name` (a path or a bare
// name): `name`, a dot, RandomHex16, ".tmp". Fresh each time, so a leftover
// of an attempt cut short never stands in the way of the next.
std::wstring RandomTemporaryName(std::wstring_view name);

}  // namespace vantrel
