// Random name fragments from the system's preferred generator.
#pragma once

#include <string>

namespace vantrel {

// 16 lowercase hex characters (8 random bytes); "Windows cryptography failed."
// when the generator refuses.
std::string RandomHex16();

}  // namespace vantrel
