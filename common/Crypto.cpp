#include "common/Crypto.h"

#include <bcrypt.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

#include "BuildSettings.h"
#include "common/Error.h"
#include "common/UniqueHandle.h"

namespace vantrel {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr DWORD kFileReadSize = 1024 * 1024;

// Photo pack files are the only files the installer hashes from a handle.
constexpr FileHashMessages kInstallerFileHash{
    "Cannot read the photo pack.",
    "Cannot verify photo pack.",
    "Cannot initialise photo pack verification.",
    "Cannot read photo pack for verification.",
    "Photo pack verification failed.",
    "Cannot finish photo pack verification.",
};
constexpr char kUpdaterCng[] = "Cannot verify software integrity using Windows cryptography.";
constexpr FileHashMessages kUpdaterFileHash{
    kUpdaterCng, kUpdaterCng, kUpdaterCng, "Cannot read a protected software file.",
    kUpdaterCng, kUpdaterCng,
};

int HexValue(char c, bool acceptUpperCase) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (acceptUpperCase && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

constexpr CryptoProfile kInstallerCrypto{
    "Invalid UTF-8 text.",
    "Cannot verify setup integrity.",
    "Setup checksum failed.",
    "Invalid release signature encoding.",
    "Invalid release signature encoding.",
    false,
    true,
    kInstallerFileHash,
};
constexpr CryptoProfile kUpdaterCrypto{
    "Invalid UTF-8.",
    "Windows cryptography failed.",
    "Windows cryptography failed.",
    "Invalid hex data.",
    "Invalid encoded data.",
    true,
    false,
    kUpdaterFileHash,
};
// The uninstaller hashes nothing; it shares the installer's texts.
constexpr CryptoProfile kUninstallerCrypto = kInstallerCrypto;

std::wstring Utf8ToWide(std::string_view text, const CryptoProfile& profile) {
    if (text.empty())
        return {};
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw Error(profile.invalidUtf8);
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
    if (length < 1)
        throw Error(profile.invalidUtf8);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), length);
    return wide;
}

std::wstring SentenceToWide(std::string_view sentence, const CryptoProfile& profile) {
    try {
        return Utf8ToWide(sentence, profile);
    } catch (const Error& conversion) {
        return Utf8ToWide(conversion.what(), profile);
    }
}

std::string WideToUtf8(std::wstring_view text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return {};
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                        length, nullptr, nullptr);
    return narrow;
}

Sha256 Sha256Bytes(const void* data, std::size_t length, const CryptoProfile& profile) {
    UniqueAlgorithm algorithm;
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        throw Error(profile.providerFailed);
    // One BCryptHashData call takes a 32-bit count; no payload reaches 4 GiB.
    if (length > std::numeric_limits<ULONG>::max())
        throw Error(profile.hashFailed);
    UniqueHash hash;
    Sha256 digest{};
    if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm.get(), hash.put(), nullptr, 0, nullptr, 0, 0)) ||
        !BCRYPT_SUCCESS(BCryptHashData(hash.get(), static_cast<PUCHAR>(const_cast<void*>(data)),
                                       static_cast<ULONG>(length), 0)) ||
        !BCRYPT_SUCCESS(
            BCryptFinishHash(hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0)))
        throw Error(profile.hashFailed);
    return digest;
}

std::string Sha256Hex(const void* data, std::size_t length, const CryptoProfile& profile) {
    const Sha256 digest = Sha256Bytes(data, length, profile);
    return EncodeHex(digest.data(), digest.size());
}

std::string Sha256FileHex(HANDLE file, const CryptoProfile& profile) {
    const FileHashMessages& messages = profile.fileHash;
    if (profile.rewindBeforeFileHash) {
        LARGE_INTEGER zero{};
        if (!SetFilePointerEx(file, zero, nullptr, FILE_BEGIN))
            throw Error(messages.rewindFailed);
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
        fail(messages.providerFailed);
    if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm.get(), hash.put(), nullptr, 0, nullptr, 0, 0)))
        fail(messages.createFailed);
    const auto buffer = std::make_unique<std::uint8_t[]>(kFileReadSize);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file, buffer.get(), kFileReadSize, &read, nullptr))
            fail(messages.readFailed);
        if (read == 0)
            break;
        if (!BCRYPT_SUCCESS(BCryptHashData(hash.get(), buffer.get(), read, 0)))
            fail(messages.hashFailed);
    }
    Sha256 digest{};
    if (!BCRYPT_SUCCESS(
            BCryptFinishHash(hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0)))
        fail(messages.finishFailed);
    return EncodeHex(digest.data(), digest.size());
}

std::string EncodeHex(const void* data, std::size_t length) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::string hex;
    hex.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        hex.push_back(kHexDigits[bytes[i] / 16]);
        hex.push_back(kHexDigits[bytes[i] % 16]);
    }
    return hex;
}

std::string DecodeHex(std::string_view hex, const CryptoProfile& profile) {
    if (hex.size() % 2 != 0)
        throw Error(profile.hexOddLength);
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexValue(hex[i], profile.acceptUpperCaseHex);
        const int low = HexValue(hex[i + 1], profile.acceptUpperCaseHex);
        if (high < 0 || low < 0)
            throw Error(profile.hexBadCharacter);
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

bool DigestTextsEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    unsigned difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    return difference == 0;
}

ReleaseKey ReleaseKey::FromHex(std::string_view keyHex) {
    ReleaseKey key;
    key.blob_ = DecodeHex(keyHex, kUpdaterCrypto);
    return key;
}

ReleaseKey BuiltInReleaseKey() {
    return ReleaseKey::FromHex(settings::kReleaseKeyHex);
}

bool ReleaseKey::VerifyP256Signature(std::string_view message,
                                     std::string_view signatureHex) const {
    try {
        UniqueAlgorithm algorithm;
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(algorithm.put(),
                                                        BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0)))
            return false;
        UniqueKey key;
        if (!BCRYPT_SUCCESS(
                BCryptImportKeyPair(algorithm.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, key.put(),
                                    reinterpret_cast<PUCHAR>(const_cast<char*>(blob_.data())),
                                    static_cast<ULONG>(blob_.size()), 0)))
            return false;
        Sha256 digest = Sha256Bytes(message.data(), message.size(), kUpdaterCrypto);
        std::string signature = DecodeHex(signatureHex, kUpdaterCrypto);
        return BCRYPT_SUCCESS(BCryptVerifySignature(
            key.get(), nullptr, digest.data(), static_cast<ULONG>(digest.size()),
            reinterpret_cast<PUCHAR>(signature.data()), static_cast<ULONG>(signature.size()), 0));
    } catch (...) {
        return false;
    }
}

std::string RandomHex16() {
    std::uint8_t bytes[8];
    if (!BCRYPT_SUCCESS(
            BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        throw Error("Windows cryptography failed.");
    return EncodeHex(bytes, sizeof bytes);
}

std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        throw Error("Cannot read file: " + WideToUtf8(path.wstring()));
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

}  // namespace vantrel
