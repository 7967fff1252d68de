// Files the installer writes never appear half-written under their final
// name: the bytes go to a temporary file beside the target, reach the disk,
// and only then replace the target in one rename.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantrel {

// Largest single write request; large payloads stream from memory or a file
// mapping in pieces of this size.
inline constexpr std::size_t kAtomicWritePiece = 4194304;

// The target's folder must exist. On failure the target keeps what it held
// (or stays absent), no temporary file remains, and Error carries the sentence.
void WriteFileAtomically(const std::wstring& target, const void* bytes, std::uint64_t length);

}  // namespace vantrel
