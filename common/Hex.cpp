#include "common/Hex.h"

#include <cstdint>

#include "common/Error.h"

namespace vantrel {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

int HexValue(char c, bool acceptUpperCase) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (acceptUpperCase && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string EncodeHex(const void* data, std::size_t length) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::string hex;
    hex.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        hex.push_back(kHexDigits[bytes[i] / 16]);
        hex.push_back(kHexDigits[bytes[i] % 16]);
    }
    return hex;
}

std::string DecodeHex(std::string_view hex, const HexRules& rules) {
    if (hex.size() % 2 != 0)
        throw Error(rules.oddLength);
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexValue(hex[i], rules.acceptUpperCase);
        const int low = HexValue(hex[i + 1], rules.acceptUpperCase);
        if (high < 0 || low < 0)
            throw Error(rules.badCharacter);
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

}  // namespace vantrel
