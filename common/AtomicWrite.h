// Files the programs write never appear half-written under their final name:
// the bytes go to a temporary file beside the target, reach the disk, and only
// then replace the target in one rename. Each program brings its own way of
// naming and creating the temporary file, and its own sentences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/UniqueHandle.h"

namespace vantrel {

// Largest single write request; large payloads stream from memory or a file
// mapping in pieces of this size.
inline constexpr std::size_t kAtomicWritePiece = 4194304;

struct AtomicWriteRules {
    // Beside the target, so that the final rename stays on one volume.
    std::wstring (*temporaryPath)(const std::wstring& target);
    // Creates the temporary file for writing through to the disk, never
    // opening one that exists; empty when the system refuses. It may throw
    // a sentence of its own, and then leaves no file behind.
    UniqueFile (*createTemporary)(const std::wstring& temporary);
    const char* cannotCreate;    // the temporary file cannot be made
    const char* cannotComplete;  // a write, the flush, the close or the rename fails
    // When the temporary file of a failed write cannot be removed: true
    // reports that removal (FileSystemError) in place of cannotComplete.
    bool reportStrayTemporary;
};

// CREATE_NEW with FILE_FLAG_WRITE_THROUGH, sharing nothing: a leftover of the
// same name belongs to someone else and stays.
UniqueFile CreateNewWriteThrough(const std::wstring& temporary);

// The target's folder must exist. On failure the target keeps what it held
// (or stays absent), no temporary file remains, and the error carries the
// rules' sentence.
void WriteFileAtomically(const std::wstring& target, const void* bytes, std::uint64_t length,
                         const AtomicWriteRules& rules);

}  // namespace vantrel
