// ECDSA P-256 signatures made with the release-signing key: what is signed is
// always the SHA-256 digest of the whole file, and only CNG's verdict counts.
#pragma once

#include <string>
#include <string_view>

#include "common/Digest.h"
#include "common/Hex.h"

namespace vantrel {

enum class SignatureVerdict { kValid, kInvalid, kNoProvider };

// How a program reads the key and signature texts (each program has its own
// hex rule), and what it says when that or hashing the signed text fails.
struct SignatureRules {
    HexRules hex;
    DigestMessages digest;
};

// The release-signing public key, with the rules of the program that holds it.
class ReleaseKey {
  public:
    // 144 hex characters of the ECCPUBLICBLOB (ECS1, length 32, X, Y); bad hex
    // throws the rules' hex sentence.
    static ReleaseKey FromHex(std::string_view keyHex, const SignatureRules& rules);
    // CNG's verdict on the r||s signature (128 hex characters) over a 32-byte
    // SHA-256 digest. A key that does not import is kInvalid; signature text
    // that is not hex throws the rules' hex sentence. The provider and the key
    // are released on every path.
    SignatureVerdict CheckDigest(std::string_view digest, std::string_view signatureHex) const;
    // True exactly when CNG accepts the signature over SHA-256(message). Every
    // failure, bad hex included, is the answer false.
    bool VerifyP256Signature(std::string_view message, std::string_view signatureHex) const;

  private:
    std::string blob_;
    SignatureRules rules_{};
};

// The key this build was made with.
ReleaseKey BuiltInReleaseKey(const SignatureRules& rules);

}  // namespace vantrel
