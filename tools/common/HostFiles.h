// Whole-file reads and writes and SHA-256 digests for the host tools, which
// read release folders of any size: digests stream in 1 MiB pieces.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace vantreltools {

std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes);

std::string Sha256HexOf(std::string_view bytes);
// Streams the file, so that files of gigabytes cost no more memory than a piece.
std::string Sha256HexOfFile(const std::filesystem::path& path);
// Copies the file and returns the digest of the bytes that were copied.
std::string CopyFileWithSha256(const std::filesystem::path& from, const std::filesystem::path& to);

// A SHA-256 fed piece by piece, for bytes that arrive from a producer.
class Sha256Hasher {
  public:
    Sha256Hasher();
    void Add(const void* bytes, std::size_t size);
    std::string FinishHex();

  private:
    std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> context_;
};

}  // namespace vantreltools
