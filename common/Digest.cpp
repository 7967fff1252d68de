#include "common/Digest.h"

#include <bcrypt.h>

#include <limits>
#include <memory>

#include "common/Error.h"
#include "common/Hex.h"
#include "common/UniqueHandle.h"

namespace vantrel {

namespace {

constexpr DWORD kFileReadSize = 1024 * 1024;

}  // namespace

Sha256 Sha256Bytes(const void* data, std::size_t length, const DigestMessages& messages) {
    UniqueAlgorithm algorithm;
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        throw Error(messages.providerFailed);
    // One BCryptHashData call takes a 32-bit count; no payload reaches 4 GiB.
    if (length > std::numeric_limits<ULONG>::max())
        throw Error(messages.hashFailed);
    UniqueHash hash;
    Sha256 digest{};
    if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm.get(), hash.put(), nullptr, 0, nullptr, 0, 0)) ||
        !BCRYPT_SUCCESS(BCryptHashData(hash.get(), static_cast<PUCHAR>(const_cast<void*>(data)),
                                       static_cast<ULONG>(length), 0)) ||
        !BCRYPT_SUCCESS(
            BCryptFinishHash(hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0)))
        throw Error(messages.hashFailed);
    return digest;
}

std::string Sha256Hex(const void* data, std::size_t length, const DigestMessages& messages) {
    const Sha256 digest = Sha256Bytes(data, length, messages);
    return EncodeHex(digest.data(), digest.size());
}

std::string Sha256FileHex(HANDLE file, const FileDigestRules& rules) {
    if (rules.rewind) {
        LARGE_INTEGER zero{};
        if (!SetFilePointerEx(file, zero, nullptr, FILE_BEGIN))
            throw Error(rules.rewindFailed);
    }
    UniqueAlgorithm algorithm;
    UniqueHash hash;
    // The CNG objects are gone before the sentence leaves this function.
    auto fail = [&](const char* message) {
        hash.reset();
        algorithm.reset();
        throw Error(message);
    };
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        fail(rules.providerFailed);
    if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm.get(), hash.put(), nullptr, 0, nullptr, 0, 0)))
        fail(rules.createFailed);
    const auto buffer = std::make_unique<std::uint8_t[]>(kFileReadSize);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file, buffer.get(), kFileReadSize, &read, nullptr))
            fail(rules.readFailed);
        if (read == 0)
            break;
        if (!BCRYPT_SUCCESS(BCryptHashData(hash.get(), buffer.get(), read, 0)))
            fail(rules.hashFailed);
    }
    Sha256 digest{};
    if (!BCRYPT_SUCCESS(
            BCryptFinishHash(hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0)))
        fail(rules.finishFailed);
    return EncodeHex(digest.data(), digest.size());
}

bool DigestTextsEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    unsigned difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    return difference == 0;
}

}  // namespace vantrel
