#include "common/Random.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdint>

#include "common/Error.h"
#include "common/Hex.h"

namespace vantrel {

std::string RandomHex16() {
    std::uint8_t bytes[8];
    if (!BCRYPT_SUCCESS(
            BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        throw Error("Windows cryptography failed.");
    return EncodeHex(bytes, sizeof bytes);
}

std::wstring RandomTemporaryName(std::wstring_view name) {
    const std::string random = RandomHex16();
    return std::wstring(name) + L"." + std::wstring(random.begin(), random.end()) + L".tmp";
}

}  // namespace vantrel
