// The release-signing key on the host: ECDSA P-256 through OpenSSL. Signatures
// are written in the form the programs verify with CNG: r||s, 32 bytes each,
// big-endian, as 128 lowercase hex characters over SHA-256 of the whole file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vantreltools {

// Writes release-private.pem and release-public.hex into the folder.
void GenerateKeyPair(const std::filesystem::path& folder);
// The 144-hex-character ECCPUBLICBLOB (ECS1, 32, X, Y) of a PEM private key.
std::string PublicKeyHex(const std::filesystem::path& privateKeyPem);
std::string SignHex(const std::filesystem::path& privateKeyPem, std::string_view message);
bool VerifyHex(std::string_view publicKeyHex, std::string_view message,
               std::string_view signatureHex);

std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes);
std::string Sha256HexOf(std::string_view bytes);

}  // namespace vantreltools
