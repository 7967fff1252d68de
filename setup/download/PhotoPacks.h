// The six photo packs: too large to carry inside the installer, so each one is
// taken from a verified local file or downloaded over HTTPS into a per-user
// cache (resuming an earlier partial download), then opened so that it cannot
// change and mapped read-only for the payload catalogue.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "common/UniqueHandle.h"
#include "setup/download/PayloadView.h"

namespace vantrel {

struct PhotoPackEntry {
    std::uint32_t resourceId;  // 373-378
    std::wstring_view fileName;
    std::uint64_t size;
    std::string_view expectedDigest;  // 64 lowercase hex characters
};

// The photo pack table. Its sizes and digests belong to one payload, so the
// payload build generates the definition; test programs define their own.
std::span<const PhotoPackEntry> PhotoPackTable();

// Where packs may come from, and where they were finally taken from. One
// instance per process, shared by the command line, the installation worker
// and the installation sequence; not locked (one thread resolves packs).
struct PhotoPackSources {
    std::wstring cacheFolder;           // empty: the default per-user cache
    std::wstring localPhotoPackFolder;  // packs supplied by the user
    std::map<std::uint32_t, std::wstring> elevatedPhotoPackPaths;
    std::wstring targetFolder;  // the installation folder, once known
    std::map<std::uint32_t, std::wstring> chosenPhotoPackPaths;
    // Packs whose open file is targetFolder\fileName itself, as of the
    // latest request for each: the installation sequence must not write over
    // the file it is reading, and must write every other pack.
    std::set<std::uint32_t> photoPacksInPlace;
};

PhotoPackSources& ProcessPhotoPackSources();

// One open pack. The file handle shares only reading, so nobody can change
// the pack while its bytes are in use.
struct PhotoPackMapping {
    UniqueFile file;
    UniqueKernelHandle mapping;
    UniqueView view;
    std::uint32_t size = 0;
};

// True when the path is a regular file (no folder, no link) whose size and
// SHA-256 equal the entry. Hashing failures throw their own sentences.
bool VerifyPhotoPackFile(const std::wstring& path, const PhotoPackEntry& entry);

PhotoPackMapping OpenPhotoPack(const std::wstring& path, const PhotoPackEntry& entry);

// The photo pack branch of the payload catalogue: resolves, verifies and maps
// the pack once per process; later calls return the same bytes. Every call
// records whether the pack is in place in the current target folder.
PayloadView GetPhotoPack(std::uint32_t resourceId);

// Returns the path of the verified pack in the download cache.
std::wstring DownloadPhotoPack(const PhotoPackEntry& entry);

// The status lines of a download.
std::wstring PhotoPackPreparingText(const PhotoPackEntry& entry);
std::wstring PhotoPackProgressText(const PhotoPackEntry& entry, std::uint64_t received);

// Closes every mapped pack and clears the sources. An installer keeps its
// packs open until it exits; test programs start each case from nothing.
void ResetPhotoPacks();

}  // namespace vantrel
