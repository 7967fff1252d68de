#include "common/Sha256Stream.h"

#include <bcrypt.h>

#include <algorithm>

#include "common/Error.h"
#include "common/Hex.h"

namespace vantrel {

Sha256Stream::Sha256Stream(const FileDigestRules& rules) : rules_(rules) {
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(algorithm_.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        throw Error(rules_.providerFailed);
    if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm_.get(), hash_.put(), nullptr, 0, nullptr, 0, 0)))
        throw Error(rules_.createFailed);
    for (Buffer& buffer : buffers_)
        buffer.bytes = std::make_unique<std::uint8_t[]>(kBufferSize);
}

void Sha256Stream::WaitFor(Buffer& buffer) {
    if (!buffer.job)
        return;
    const std::size_t job = *buffer.job;
    buffer.job.reset();
    buffer.filled = 0;
    hasher_.Wait(job);
}

void Sha256Stream::HandOver(Buffer& buffer) {
    // One thread takes the jobs in order, so the pieces reach the hash in the
    // order they arrived.
    buffer.job = hasher_.Submit([this, data = buffer.bytes.get(), count = buffer.filled] {
        if (!BCRYPT_SUCCESS(BCryptHashData(hash_.get(), data, static_cast<ULONG>(count), 0)))
            throw Error(rules_.hashFailed);
    });
    current_ = (current_ + 1) % kBuffers;
}

std::span<std::uint8_t> Sha256Stream::Space() {
    Buffer& buffer = buffers_[current_];
    WaitFor(buffer);
    return {buffer.bytes.get() + buffer.filled, kBufferSize - buffer.filled};
}

void Sha256Stream::Commit(std::size_t count) {
    Buffer& buffer = buffers_[current_];
    buffer.filled += std::min(count, kBufferSize - buffer.filled);
    if (buffer.filled == kBufferSize)
        HandOver(buffer);
}

void Sha256Stream::AddFile(HANDLE file, std::uint64_t length) {
    if (rules_.rewind) {
        LARGE_INTEGER zero{};
        if (!SetFilePointerEx(file, zero, nullptr, FILE_BEGIN))
            throw Error(rules_.rewindFailed);
    }
    while (length > 0) {
        const std::span<std::uint8_t> space = Space();
        const DWORD wanted = static_cast<DWORD>(std::min<std::uint64_t>(space.size(), length));
        DWORD read = 0;
        if (!ReadFile(file, space.data(), wanted, &read, nullptr) || read == 0)
            throw Error(rules_.readFailed);
        Commit(read);
        length -= read;
    }
}

std::string Sha256Stream::Finish() {
    if (buffers_[current_].filled > 0 && !buffers_[current_].job)
        HandOver(buffers_[current_]);
    // Oldest first, so that the first failure is the one reported.
    for (std::size_t i = 0; i < kBuffers; ++i)
        WaitFor(buffers_[(current_ + i) % kBuffers]);
    Sha256 digest{};
    if (!BCRYPT_SUCCESS(
            BCryptFinishHash(hash_.get(), digest.data(), static_cast<ULONG>(digest.size()), 0)))
        throw Error(rules_.finishFailed);
    return EncodeHex(digest.data(), digest.size());
}

}  // namespace vantrel
