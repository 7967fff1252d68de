// The update server's object store OUT/objects/<digest>, and the writes that
// replace a published file in one rename.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tools/publish/ReleaseFolder.h"

namespace vantreltools {

// A name beside the target that no other publisher run uses.
std::filesystem::path TemporaryBeside(const std::filesystem::path& target);
// Copies the file into the object store under its digest, checking on the
// way that it is still the file whose digest was listed; false when the
// object was there already.
bool StoreObject(const ReleaseFile& file, const std::string& digest,
                 const std::filesystem::path& objects);
void WriteReplacing(const std::filesystem::path& target, std::string_view bytes);

}  // namespace vantreltools
