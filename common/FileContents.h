// Small files read whole, each with a size limit: manifests, their
// signatures, the update journal, an installation's marker.
#pragma once

#include <windows.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace vantrel {

// Why a bounded read through a handle ended.
enum class ReadEnd { kEndOfFile, kOverLimit, kReadFailed };
struct BoundedRead {
    // At most `limit` bytes: a file that holds more gives its first ones; a
    // failed read, what came before it.
    std::string bytes;
    ReadEnd end = ReadEnd::kEndOfFile;
};
// Reads from where the handle's file pointer stands to the end of the file,
// never more than one byte past the limit, so that a huge file costs no more
// than a small one. Each caller opens the file as it must (with or without
// following links) and says in its own words what a failure means.
BoundedRead ReadWholeFile(HANDLE file, std::size_t limit);

// Every byte of the file, without newline translation. A file that cannot be
// opened, or that holds more than `limit` bytes, is "Cannot read file: " and
// the path; a read error after opening ends the read with what was read.
std::string ReadWholeFile(const std::filesystem::path& path, std::size_t limit);

}  // namespace vantrel
