// The decoder of update patches: VCDIFF with the default code table, one
// target window at a time, with the per-window Adler-32 checksum that the
// release side's patch maker adds when asked to. Nothing here touches Windows,
// so the host tool, the native tests and the fuzzer share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace vantrel {

// The largest target window the decoder accepts. It is the one buffer the
// decoder holds (the source and the patch are read where they lie), so it
// bounds the decoder's memory; the release side's patch maker never writes
// larger windows.
inline constexpr std::size_t kMaxVcdiffWindow = std::size_t{1} << 24;

// Every patch failure: the caller falls back to the whole file, or, in the
// host tool, shows the sentence.
inline constexpr char kPatchNotVcdiff[] = "The patch is not a VCDIFF patch.";
inline constexpr char kPatchUnsupported[] =
    "The patch uses a VCDIFF feature that this decoder does not implement.";
inline constexpr char kPatchDamaged[] = "The patch is damaged.";
inline constexpr char kPatchSourceMismatch[] = "The patch does not fit the source file.";
inline constexpr char kPatchTooLarge[] = "The patch makes a file larger than expected.";
inline constexpr char kPatchChecksumMismatch[] =
    "The patch's checksum does not match the file it produced.";
inline constexpr char kPatchStopped[] = "Applying the patch was stopped.";

// Receives each target window once it is complete and checked.
using PatchOutput = std::function<void(std::span<const std::uint8_t> bytes)>;
// True when the caller wants the decoder to stop; asked before every window.
using PatchStopQuery = std::function<bool()>;

// Rebuilds the target from `source` and `patch`, handing it to `output` in
// order, and returns how many bytes it produced. Never produces more than
// `maxTargetSize` bytes. Throws Error with one of the sentences above; the
// output may then have received the windows before the failure.
std::uint64_t ApplyVcdiff(std::span<const std::uint8_t> source, std::span<const std::uint8_t> patch,
                          std::uint64_t maxTargetSize, const PatchOutput& output,
                          const PatchStopQuery& stopRequested);

// Adler-32 as the checksum extension computes it over one target window.
std::uint32_t Adler32(std::span<const std::uint8_t> bytes);

}  // namespace vantrel
