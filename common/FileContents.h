// Small files read whole: downloaded manifests and their signatures.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace vantrel {

// Every byte of the file, without newline translation. A file that cannot be
// opened, or that holds more than `limit` bytes, is "Cannot read file: " and
// the path; a read error after opening ends the read with what was read.
std::string ReadWholeFile(const std::filesystem::path& path, std::size_t limit);

}  // namespace vantrel
