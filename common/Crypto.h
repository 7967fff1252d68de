// Text conversion, SHA-256, hex and ECDSA P-256 primitives on Windows CNG.
//
// All three programs share this one implementation. They differ only in their
// error sentences, in whether upper-case hex digits are accepted and in whether
// a file is rewound before it is hashed; a CryptoProfile carries that choice.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantrel {

struct FileHashMessages {
    const char* rewindFailed;
    const char* providerFailed;
    const char* createFailed;
    const char* readFailed;
    const char* hashFailed;
    const char* finishFailed;
};

struct CryptoProfile {
    const char* invalidUtf8;
    const char* providerFailed;  // SHA-256 of memory: provider cannot be opened
    const char* hashFailed;      // SHA-256 of memory: create, hash or finish fails
    const char* hexOddLength;
    const char* hexBadCharacter;
    bool acceptUpperCaseHex;
    bool rewindBeforeFileHash;
    FileHashMessages fileHash;
};

extern const CryptoProfile kInstallerCrypto;
extern const CryptoProfile kUpdaterCrypto;
extern const CryptoProfile kUninstallerCrypto;

using Sha256 = std::array<std::uint8_t, 32>;

std::wstring Utf8ToWide(std::string_view text, const CryptoProfile& profile);
// A failure's sentence as the user is shown it; one that is not UTF-8 shows the
// conversion's own sentence instead, so showing a failure never fails.
std::wstring SentenceToWide(std::string_view sentence, const CryptoProfile& profile);
// Never fails: unpaired surrogates become U+FFFD, as the platform writes them.
std::string WideToUtf8(std::wstring_view text);

Sha256 Sha256Bytes(const void* data, std::size_t length, const CryptoProfile& profile);
std::string Sha256Hex(const void* data, std::size_t length, const CryptoProfile& profile);
// Streams the file in 1 MiB reads through one buffer.
std::string Sha256FileHex(HANDLE file, const CryptoProfile& profile);

std::string EncodeHex(const void* data, std::size_t length);
std::string DecodeHex(std::string_view hex, const CryptoProfile& profile);

// Compares two digest texts in time that does not depend on where they differ.
bool DigestTextsEqual(std::string_view a, std::string_view b);

// The release-signing public key: a CNG ECCPUBLICBLOB for P-256.
class ReleaseKey {
  public:
    static ReleaseKey FromHex(std::string_view keyHex);
    // True exactly when CNG accepts the r||s signature over SHA-256(message).
    // Every failure, bad hex included, is the answer false.
    bool VerifyP256Signature(std::string_view message, std::string_view signatureHex) const;
    const std::string& Blob() const { return blob_; }

  private:
    std::string blob_;
};

// The key this build was made with.
ReleaseKey BuiltInReleaseKey();

std::string RandomHex16();
std::string ReadWholeFile(const std::filesystem::path& path);

}  // namespace vantrel
