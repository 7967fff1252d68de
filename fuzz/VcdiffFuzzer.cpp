// Feeds arbitrary bytes to the update patch decoder: four bytes give the
// length of the source (little-endian, cut to what follows), then the source,
// then the patch. Whatever the patch says, the decoder must stay inside the
// source and its own window, never hand out more than the bound, report what
// it handed out, and fail only with its own sentence; anything else traps.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/Error.h"
#include "updater/engine/Vcdiff.h"

namespace {

// Small enough that one input stays quick, large enough for many windows.
constexpr std::uint64_t kBound = std::uint64_t{1} << 20;

void Require(bool condition) {
    if (!condition)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4)
        return 0;
    std::size_t sourceSize = 0;
    for (int i = 3; i >= 0; --i)
        sourceSize = sourceSize << 8 | data[i];
    const std::span<const std::uint8_t> rest(data + 4, size - 4);
    sourceSize = sourceSize % (rest.size() + 1);
    std::uint64_t handedOut = 0;
    int windows = 0;
    try {
        const std::uint64_t produced = vantrel::ApplyVcdiff(
            rest.first(sourceSize), rest.subspan(sourceSize), kBound,
            [&](std::span<const std::uint8_t> bytes) {
                Require(bytes.size() <= vantrel::kMaxVcdiffWindow);
                handedOut += bytes.size();
                ++windows;
            },
            [&windows] { return windows > 1000; });
        Require(produced == handedOut);
    } catch (const vantrel::Error&) {
        // A refusal is the expected answer to most inputs.
    }
    Require(handedOut <= kBound);
    return 0;
}
