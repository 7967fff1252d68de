#include "common/Signature.h"

#include <windows.h>
#include <bcrypt.h>

#include "BuildSettings.h"
#include "common/Digest.h"
#include "common/Hex.h"
#include "common/UniqueHandle.h"

namespace vantrel {

namespace {

PUCHAR Bytes(std::string_view bytes) {
    return reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
}

}  // namespace

ReleaseKey ReleaseKey::FromHex(std::string_view keyHex, const SignatureRules& rules) {
    ReleaseKey key;
    key.blob_ = DecodeHex(keyHex, rules.hex);
    key.rules_ = rules;
    return key;
}

SignatureVerdict ReleaseKey::CheckDigest(std::string_view digest,
                                         std::string_view signatureHex) const {
    const std::string signature = DecodeHex(signatureHex, rules_.hex);
    UniqueAlgorithm algorithm;
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0)))
        return SignatureVerdict::kNoProvider;
    UniqueKey key;
    const bool valid = BCRYPT_SUCCESS(BCryptImportKeyPair(
                           algorithm.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, key.put(), Bytes(blob_),
                           static_cast<ULONG>(blob_.size()), 0)) &&
                       BCRYPT_SUCCESS(BCryptVerifySignature(
                           key.get(), nullptr, Bytes(digest), static_cast<ULONG>(digest.size()),
                           Bytes(signature), static_cast<ULONG>(signature.size()), 0));
    return valid ? SignatureVerdict::kValid : SignatureVerdict::kInvalid;
}

bool ReleaseKey::VerifyP256Signature(std::string_view message,
                                     std::string_view signatureHex) const {
    try {
        const Sha256 digest = Sha256Bytes(message.data(), message.size(), rules_.digest);
        return CheckDigest(
                   std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
                   signatureHex) == SignatureVerdict::kValid;
    } catch (...) {
        return false;
    }
}

ReleaseKey BuiltInReleaseKey(const SignatureRules& rules) {
    return ReleaseKey::FromHex(settings::kReleaseKeyHex, rules);
}

}  // namespace vantrel
