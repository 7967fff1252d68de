// Read-only bytes of one payload file. They stay valid and unchanged until the
// installer process ends: resource bytes live in the loaded image, and the
// unpacked application and the photo pack mappings are never released early.
#pragma once

#include <cstdint>

namespace vantrel {

struct PayloadView {
    const std::uint8_t* data;
    std::uint32_t size;
};

}  // namespace vantrel
