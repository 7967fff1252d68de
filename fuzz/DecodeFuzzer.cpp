// Feeds arbitrary bytes to both decoder entry points. The first byte picks the
// mode, the next three the output size; a damaged stream must come back false
// without touching memory outside the buffers (the sanitizers watch).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "setup/xpress/XpressDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4)
        return 0;
    const bool buffer = (data[0] & 1) != 0;
    const std::size_t outputSize =
        data[1] | (data[2] << 8) | (static_cast<std::size_t>(data[3] & 0x07) << 16);
    // An exact-size heap block, so that a write one byte too far is caught.
    std::vector<std::uint8_t> output(outputSize);
    std::vector<std::uint8_t> input(data + 4, data + size);
    if (buffer) {
        std::size_t written = 0;
        if (vantrelxpress::DecompressBuffer(input.data(), input.size(), output.data(),
                                              output.size(), &written) &&
            written > output.size())
            __builtin_trap();
    } else {
        vantrelxpress::DecompressRaw(input.data(), input.size(), output.data(), output.size());
    }
    return 0;
}
