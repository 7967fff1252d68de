// The release-signing key on the host: ECDSA P-256 through OpenSSL. Signatures
// are written in the form the programs verify with CNG: r||s, 32 bytes each,
// big-endian, as 128 lowercase hex characters over SHA-256 of the whole file.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

struct evp_pkey_st;

namespace vantreltools {

// A P-256 private key held in memory, for signing many messages.
class PrivateKey {
  public:
    static PrivateKey Load(const std::filesystem::path& pem);
    static PrivateKey Generate();
    // The 144-hex-character ECCPUBLICBLOB (ECS1, 32, X, Y) of its public half.
    std::string PublicKeyHex() const;
    std::string SignHex(std::string_view message) const;
    void SavePem(const std::filesystem::path& pem) const;

  private:
    std::shared_ptr<evp_pkey_st> key_;
};

// Writes release-private.pem and release-public.hex into the folder.
void GenerateKeyPair(const std::filesystem::path& folder);
// The 144-hex-character ECCPUBLICBLOB (ECS1, 32, X, Y) of a PEM private key.
std::string PublicKeyHex(const std::filesystem::path& privateKeyPem);
std::string SignHex(const std::filesystem::path& privateKeyPem, std::string_view message);
bool VerifyHex(std::string_view publicKeyHex, std::string_view message,
               std::string_view signatureHex);

}  // namespace vantreltools
