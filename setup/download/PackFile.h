// One pack file through its handle: opened so that a link shows itself and
// writers are shut out, checked for being a regular file, sized, rewound.
// Shared by the choice of a pack's source, the cache and the download.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "common/UniqueHandle.h"
#include "setup/download/PhotoPacks.h"

namespace vantrel {

UniqueFile OpenPackForReading(const std::wstring& path);
bool ReadFileSize(HANDLE file, std::uint64_t& size);
bool SeekTo(HANDLE file, std::uint64_t offset);
bool TruncateToEmpty(HANDLE file);

// The check opened a regular file of the entry's size and digest.
bool Matches(const CheckedPack& pack, const PhotoPackEntry& entry);

// A verified pack, and the path it was opened at.
struct ChosenPack {
    std::wstring path;
    UniqueFile file;  // empty when the pack must be opened and hashed afresh
    std::string digest;
};

ChosenPack Chosen(std::wstring path, CheckedPack pack);

}  // namespace vantrel
