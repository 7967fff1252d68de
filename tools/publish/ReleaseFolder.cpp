#include "tools/publish/ReleaseFolder.h"

#include <stdexcept>
#include <system_error>

#include "common/ReleaseManifest.h"
#include "tools/common/HostFiles.h"

namespace vantreltools {

namespace fs = std::filesystem;

using Failure = std::runtime_error;

FolderListing ListFolder(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error))
        throw Failure(folder.string() + " is not a folder.");
    FolderListing listing;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        listing.allNames.push_back(name);
        if (entry.is_regular_file())
            listing.files[name] = {entry.path(), entry.file_size()};
    }
    return listing;
}

std::string ReadSmallFile(const ReleaseFile& file, const char* name) {
    if (file.size < 1 || file.size > vantrel::kMaxReleaseManifestSize)
        throw Failure(std::string(name) + " must hold 1 to 65,536 bytes.");
    return ReadFileBytes(file.path);
}

const std::string& Digests::Of(const ReleaseFile& file) {
    auto found = digests_.find(file.path);
    if (found == digests_.end())
        found = digests_.emplace(file.path, Sha256HexOfFile(file.path)).first;
    return found->second;
}

}  // namespace vantreltools
