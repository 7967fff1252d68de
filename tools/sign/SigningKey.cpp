#include "tools/sign/SigningKey.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include "common/Hex.h"
#include "tools/common/HostFiles.h"

namespace vantreltools {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct SigFree {
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
struct BnFree {
    void operator()(BIGNUM* p) const { BN_free(p); }
};
struct FileClose {
    void operator()(FILE* f) const { std::fclose(f); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// ECCPUBLICBLOB header: "ECS1" and the key length 32, little-endian.
constexpr char kBlobHeaderHex[] = "4543533120000000";
// The tool reads hex the way people type it, in either case.
constexpr vantrel::HexRules kToolHex{"Odd-length hex text.", "Bad hex character.", true};

std::string CoordinateHex(EVP_PKEY* key, const char* name) {
    BIGNUM* raw = nullptr;
    if (!EVP_PKEY_get_bn_param(key, name, &raw))
        throw std::runtime_error("Cannot read the public key.");
    Bn value(raw);
    unsigned char bytes[32];
    if (BN_bn2binpad(value.get(), bytes, sizeof bytes) != 32)
        throw std::runtime_error("Key is not P-256.");
    return vantrel::EncodeHex(bytes, sizeof bytes);
}

}  // namespace

PrivateKey PrivateKey::Load(const std::filesystem::path& pem) {
    std::unique_ptr<FILE, FileClose> file(std::fopen(pem.c_str(), "rb"));
    if (!file)
        throw std::runtime_error("Cannot open private key " + pem.string() + ".");
    Pkey key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
    if (!key || !EVP_PKEY_is_a(key.get(), "EC"))
        throw std::runtime_error("Not an EC private key: " + pem.string() + ".");
    PrivateKey loaded;
    loaded.key_.reset(key.release(), EVP_PKEY_free);
    return loaded;
}

PrivateKey PrivateKey::Generate() {
    PrivateKey generated;
    generated.key_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
    if (!generated.key_)
        throw std::runtime_error("Cannot generate a P-256 key.");
    return generated;
}

std::string PrivateKey::PublicKeyHex() const {
    return std::string(kBlobHeaderHex) + CoordinateHex(key_.get(), OSSL_PKEY_PARAM_EC_PUB_X) +
           CoordinateHex(key_.get(), OSSL_PKEY_PARAM_EC_PUB_Y);
}

std::string PrivateKey::SignHex(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, CtxFree> context(EVP_MD_CTX_new());
    std::size_t length = 0;
    if (!context ||
        EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        throw std::runtime_error("Cannot sign.");
    std::vector<unsigned char> der(length);
    if (EVP_DigestSign(context.get(), der.data(), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        throw std::runtime_error("Cannot sign.");
    const unsigned char* cursor = der.data();
    std::unique_ptr<ECDSA_SIG, SigFree> signature(
        d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(length)));
    if (!signature)
        throw std::runtime_error("Cannot decode the signature.");
    unsigned char rs[64];
    if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), rs, 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), rs + 32, 32) != 32)
        throw std::runtime_error("Cannot encode the signature.");
    return vantrel::EncodeHex(rs, sizeof rs);
}

void PrivateKey::SavePem(const std::filesystem::path& pem) const {
    std::unique_ptr<FILE, FileClose> file(std::fopen(pem.c_str(), "wb"));
    if (!file)
        throw std::runtime_error("Cannot write " + pem.string() + ".");
    std::filesystem::permissions(
        pem, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    if (!PEM_write_PrivateKey(file.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr))
        throw std::runtime_error("Cannot write " + pem.string() + ".");
}

void GenerateKeyPair(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const PrivateKey key = PrivateKey::Generate();
    key.SavePem(folder / "release-private.pem");
    WriteFileBytes(folder / "release-public.hex", key.PublicKeyHex() + "\n");
}

std::string PublicKeyHex(const std::filesystem::path& privateKeyPem) {
    return PrivateKey::Load(privateKeyPem).PublicKeyHex();
}

std::string SignHex(const std::filesystem::path& privateKeyPem, std::string_view message) {
    return PrivateKey::Load(privateKeyPem).SignHex(message);
}

bool VerifyHex(std::string_view publicKeyHex, std::string_view message,
               std::string_view signatureHex) {
    const std::string blob = vantrel::DecodeHex(publicKeyHex, kToolHex);
    const std::string rs = vantrel::DecodeHex(signatureHex, kToolHex);
    if (blob.size() != 72 || rs.size() != 64)
        return false;
    unsigned char point[65];
    point[0] = 0x04;  // uncompressed X, Y
    std::copy(blob.begin() + 8, blob.end(), point + 1);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("P-256"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point),
        OSSL_PARAM_construct_end(),
    };
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> fromData(
        EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* raw = nullptr;
    if (!fromData || EVP_PKEY_fromdata_init(fromData.get()) != 1 ||
        EVP_PKEY_fromdata(fromData.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1)
        return false;
    Pkey key(raw);
    std::unique_ptr<ECDSA_SIG, SigFree> signature(ECDSA_SIG_new());
    const auto* rsBytes = reinterpret_cast<const unsigned char*>(rs.data());
    BIGNUM* r = BN_bin2bn(rsBytes, 32, nullptr);
    BIGNUM* s = BN_bin2bn(rsBytes + 32, 32, nullptr);
    if (!signature || !r || !s || !ECDSA_SIG_set0(signature.get(), r, s)) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(signature.get(), &der);
    if (derLength <= 0)
        return false;
    std::unique_ptr<unsigned char, decltype([](unsigned char* p) { OPENSSL_free(p); })> derOwner(
        der);
    std::unique_ptr<EVP_MD_CTX, CtxFree> context(EVP_MD_CTX_new());
    return context &&
           EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), der, static_cast<std::size_t>(derLength),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

}  // namespace vantreltools
