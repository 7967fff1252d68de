// Bytes as hexadecimal text: always written in lowercase, read by each
// program's own rule. Portable: the host tools use it too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel {

// What a program accepts when it reads hex, and what it says when it refuses.
// Each program passes its own.
struct HexRules {
    const char* oddLength;     // checked before any character is looked at
    const char* badCharacter;  // reported when the pair holding it is reached
    bool acceptUpperCase;
};

// Two characters from "0123456789abcdef" per byte, high nibble first.
std::string EncodeHex(const void* data, std::size_t length);
std::string DecodeHex(std::string_view hex, const HexRules& rules);

}  // namespace vantrel
