// A release folder as the publisher reads it: its regular files by name, and
// their digests, each worked out once per run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vantreltools {

struct ReleaseFile {
    std::filesystem::path path;
    std::uint64_t size = 0;
};

// The regular files directly in the folder by name, and every name there
// (folders too: a folder named like a library counts for the library scan).
struct FolderListing {
    std::map<std::string, ReleaseFile> files;
    std::vector<std::string> allNames;
};

FolderListing ListFolder(const std::filesystem::path& folder);

// The whole of a small text file of the folder; name says which in a failure.
std::string ReadSmallFile(const ReleaseFile& file, const char* name);

class Digests {
  public:
    const std::string& Of(const ReleaseFile& file);

  private:
    std::map<std::filesystem::path, std::string> digests_;
};

}  // namespace vantreltools
