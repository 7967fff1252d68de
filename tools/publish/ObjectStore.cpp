#include "tools/publish/ObjectStore.h"

#include <unistd.h>

#include <stdexcept>

#include "tools/common/HostFiles.h"

namespace vantreltools {

namespace fs = std::filesystem;

using Failure = std::runtime_error;

fs::path TemporaryBeside(const fs::path& target) {
    std::string name = target.filename().string();
    name.insert(0, 1, '.');
    name += '.';
    name += std::to_string(::getpid());
    name += ".tmp";
    return target.parent_path() / name;
}

bool StoreObject(const ReleaseFile& file, const std::string& digest, const fs::path& objects) {
    const fs::path object = objects / digest;
    if (fs::exists(object))
        return false;
    const fs::path temporary = TemporaryBeside(object);
    std::string copied;
    try {
        copied = CopyFileWithSha256(file.path, temporary);
    } catch (const std::exception&) {
        fs::remove(temporary);
        throw;
    }
    if (copied != digest) {
        fs::remove(temporary);
        throw Failure(file.path.filename().string() + " changed while it was published.");
    }
    fs::rename(temporary, object);
    return true;
}

void WriteReplacing(const fs::path& target, std::string_view bytes) {
    const fs::path temporary = TemporaryBeside(target);
    WriteFileBytes(temporary, bytes);
    fs::rename(temporary, target);
}

}  // namespace vantreltools
