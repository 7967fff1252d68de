// ECDSA P-256 signatures made with the release-signing key: what is signed is
// always the SHA-256 digest of the whole file, and only CNG's verdict counts.
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

enum class SignatureVerdict { kValid, kInvalid, kNoProvider };

// CNG's verdict on a 64-byte r||s signature over a 32-byte digest, under a
// public key given as a CNG ECCPUBLICBLOB. A key that does not import is
// kInvalid; the provider and the key are released on every path.
SignatureVerdict CheckP256Signature(std::string_view keyBlob, std::string_view digest,
                                    std::string_view signature);

// The release-signing public key.
class ReleaseKey {
  public:
    // 144 hex characters of the ECCPUBLICBLOB (ECS1, length 32, X, Y); bad hex
    // throws the updater's hex sentence.
    static ReleaseKey FromHex(std::string_view keyHex);
    // True exactly when CNG accepts the r||s signature (128 hex characters)
    // over SHA-256(message). Every failure, bad hex included, is the answer false.
    bool VerifyP256Signature(std::string_view message, std::string_view signatureHex) const;
    const std::string& Blob() const { return blob_; }

  private:
    std::string blob_;
};

// The key this build was made with.
ReleaseKey BuiltInReleaseKey();

}  // namespace vantrel
