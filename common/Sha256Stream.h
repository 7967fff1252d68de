// SHA-256 of bytes as they arrive, on a thread of its own: a download hands
// each filled buffer over and goes on receiving into the next one, so that it
// costs about the longer of receiving and hashing instead of both.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/Digest.h"
#include "common/UniqueHandle.h"
#include "common/WorkPool.h"

namespace vantrel {

class Sha256Stream {
  public:
    // The rules' messages are what the failures say; rewind applies to AddFile.
    explicit Sha256Stream(const FileDigestRules& rules);
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    // Where the next bytes go: the free end of a 1 MiB buffer, never empty.
    // Waits while every buffer is still being hashed; throws a hashing failure.
    std::span<std::uint8_t> Space();
    // The first count bytes of the last Space() hold data now.
    void Commit(std::size_t count);
    // Exactly length bytes read through the handle: from the first byte when
    // the rules rewind, otherwise from where the file pointer stands. A file
    // that ends early is a read failure. Leaves the pointer after them.
    void AddFile(HANDLE file, std::uint64_t length);
    // Waits for every byte committed so far; the 64-character lowercase digest.
    // Call once.
    std::string Finish();

  private:
    struct Buffer {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t filled = 0;
        std::optional<std::size_t> job;  // being hashed
    };
    static constexpr std::size_t kBufferSize = 1024 * 1024;
    // Enough for the receiver to run ahead of a hasher that pauses now and then.
    static constexpr std::size_t kBuffers = 4;

    void HandOver(Buffer& buffer);
    void WaitFor(Buffer& buffer);

    const FileDigestRules& rules_;
    UniqueAlgorithm algorithm_;
    UniqueHash hash_;
    std::array<Buffer, kBuffers> buffers_;
    std::size_t current_ = 0;
    // Last, so that its thread has stopped before the hash and buffers go.
    WorkPool hasher_{1};
};

}  // namespace vantrel
