#include "tools/sign/SigningKey.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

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

constexpr char kHex[] = "0123456789abcdef";
// ECCPUBLICBLOB header: "ECS1" and the key length 32, little-endian.
constexpr char kBlobHeaderHex[] = "4543533120000000";

std::string Hex(const unsigned char* bytes, std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 15]);
    }
    return text;
}

std::vector<unsigned char> Unhex(std::string_view text) {
    if (text.size() % 2)
        throw std::runtime_error("Odd-length hex text.");
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        throw std::runtime_error("Bad hex character.");
    };
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2)
        bytes.push_back(value(text[i]) * 16 + value(text[i + 1]));
    return bytes;
}

std::string CoordinateHex(EVP_PKEY* key, const char* name) {
    BIGNUM* raw = nullptr;
    if (!EVP_PKEY_get_bn_param(key, name, &raw))
        throw std::runtime_error("Cannot read the public key.");
    Bn value(raw);
    unsigned char bytes[32];
    if (BN_bn2binpad(value.get(), bytes, sizeof bytes) != 32)
        throw std::runtime_error("Key is not P-256.");
    return Hex(bytes, sizeof bytes);
}

}  // namespace

std::string ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        throw std::runtime_error("Cannot read " + path.string() + ".");
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!stream.flush())
        throw std::runtime_error("Cannot write " + path.string() + ".");
}

std::string Sha256HexOf(std::string_view bytes) {
    unsigned char digest[32];
    unsigned int length = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr))
        throw std::runtime_error("SHA-256 failed.");
    return Hex(digest, length);
}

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
    return Hex(rs, sizeof rs);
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

namespace {

// Reads the stream to its end in 1 MiB pieces, hashing each and, when a copy
// is wanted, writing it there too.
std::string StreamSha256(std::istream& in, std::ostream* copy, const std::string& what) {
    std::unique_ptr<EVP_MD_CTX, CtxFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed.");
    std::vector<char> piece(1 << 20);
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const std::streamsize read = in.gcount();
        if (read <= 0)
            continue;
        if (EVP_DigestUpdate(context.get(), piece.data(), static_cast<std::size_t>(read)) != 1)
            throw std::runtime_error("SHA-256 failed.");
        if (copy && !copy->write(piece.data(), read))
            throw std::runtime_error("Cannot write the copy of " + what + ".");
    }
    if (!in.eof())
        throw std::runtime_error("Cannot read " + what + ".");
    unsigned char digest[32];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        throw std::runtime_error("SHA-256 failed.");
    return Hex(digest, length);
}

}  // namespace

std::string Sha256HexOfFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("Cannot read " + path.string() + ".");
    return StreamSha256(in, nullptr, path.string());
}

std::string CopyFileWithSha256(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in)
        throw std::runtime_error("Cannot read " + from.string() + ".");
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("Cannot write " + to.string() + ".");
    const std::string digest = StreamSha256(in, &out, from.string());
    if (!out.flush())
        throw std::runtime_error("Cannot write " + to.string() + ".");
    return digest;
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
    const std::vector<unsigned char> blob = Unhex(publicKeyHex);
    const std::vector<unsigned char> rs = Unhex(signatureHex);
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
    BIGNUM* r = BN_bin2bn(rs.data(), 32, nullptr);
    BIGNUM* s = BN_bin2bn(rs.data() + 32, 32, nullptr);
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
