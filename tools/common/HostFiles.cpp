#include "tools/common/HostFiles.h"

#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "common/Hex.h"

namespace vantreltools {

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

Sha256Hasher::Sha256Hasher() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed.");
}

void Sha256Hasher::Add(const void* bytes, std::size_t size) {
    if (EVP_DigestUpdate(context_.get(), bytes, size) != 1)
        throw std::runtime_error("SHA-256 failed.");
}

std::string Sha256Hasher::FinishHex() {
    unsigned char digest[32];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1)
        throw std::runtime_error("SHA-256 failed.");
    return vantrel::EncodeHex(digest, length);
}

std::string Sha256HexOf(std::string_view bytes) {
    Sha256Hasher hasher;
    hasher.Add(bytes.data(), bytes.size());
    return hasher.FinishHex();
}

namespace {

// Reads the stream to its end in 1 MiB pieces, hashing each and, when a copy
// is wanted, writing it there too.
std::string StreamSha256(std::istream& in, std::ostream* copy, const std::string& what) {
    Sha256Hasher hasher;
    std::vector<char> piece(1 << 20);
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const std::streamsize read = in.gcount();
        if (read <= 0)
            continue;
        hasher.Add(piece.data(), static_cast<std::size_t>(read));
        if (copy && !copy->write(piece.data(), read))
            throw std::runtime_error("Cannot write the copy of " + what + ".");
    }
    if (!in.eof())
        throw std::runtime_error("Cannot read " + what + ".");
    return hasher.FinishHex();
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

}  // namespace vantreltools
