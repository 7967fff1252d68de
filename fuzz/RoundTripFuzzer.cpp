// Whatever goes in must come back out, in both stream forms, and a restore
// into a buffer one byte short must fail.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "setup/xpress/XpressDecoder.h"
#include "tools/xpress/XpressEncoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> raw = vantrelxpress::CompressRaw(data, size);
    std::vector<std::uint8_t> plain(size);
    if (!vantrelxpress::DecompressRaw(raw.data(), raw.size(), plain.data(), plain.size()))
        __builtin_trap();
    if (size != 0 && std::vector<std::uint8_t>(data, data + size) != plain)
        __builtin_trap();

    const std::vector<std::uint8_t> buffer = vantrelxpress::CompressBuffer(data, size);
    std::fill(plain.begin(), plain.end(), 0);
    std::size_t written = 0;
    if (!vantrelxpress::DecompressBuffer(buffer.data(), buffer.size(), plain.data(), plain.size(),
                                           &written) ||
        written != size)
        __builtin_trap();
    if (size != 0 && std::vector<std::uint8_t>(data, data + size) != plain)
        __builtin_trap();
    if (size != 0) {
        std::vector<std::uint8_t> shorter(size - 1);
        if (vantrelxpress::DecompressBuffer(buffer.data(), buffer.size(), shorter.data(),
                                              shorter.size(), &written))
            __builtin_trap();
    }
    return 0;
}
