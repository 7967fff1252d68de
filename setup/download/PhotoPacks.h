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

#include "common/Digest.h"
#include "common/ReadOnlyMapping.h"
#include "common/UniqueHandle.h"
#include "setup/download/PhotoPackIds.h"

namespace vantrel {

// How the installer hashes a photo pack through its handle, from the first
// byte, and what it says when that fails.
inline constexpr FileDigestRules kPhotoPackDigest{
    true,
    "Cannot read the photo pack.",
    "Cannot verify photo pack.",
    "Cannot initialise photo pack verification.",
    "Cannot read photo pack for verification.",
    "Photo pack verification failed.",
    "Cannot finish photo pack verification.",
};

struct PhotoPackEntry {
    std::uint32_t resourceId;  // kFirstPhotoPackId to kLastPhotoPackId
    std::wstring_view fileName;
    std::uint64_t size;
    std::string_view expectedDigest;  // 64 lowercase hex characters
};

// Where packs may come from, and where they were finally taken from. The
// installer keeps one instance per process (setup/payload/Payload.h), shared
// by the command line, the installation worker and the installation sequence;
// not locked (one thread resolves packs).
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

// One open pack. The file handle shares only reading, so nobody can change
// the pack while its bytes are in use: the digest taken through that handle
// holds for the mapping as long as both live.
struct PhotoPackMapping {
    UniqueFile file;
    ReadOnlyMapping mapped;
    std::uint32_t size = 0;
    std::string digest;  // SHA-256 of the mapped bytes, 64 lowercase hex characters
};
// The packs opened so far, by identifier: they stay mapped while this lives.
using PhotoPackMappings = std::map<std::uint32_t, PhotoPackMapping>;

// A pack file opened for reading with writers shut out and hashed through
// that handle: its digest cannot go stale while the handle lives.
struct CheckedPack {
    std::wstring path;
    UniqueFile file;  // empty when the path is no regular file
    bool sizeMatches = false;
    std::string digest;  // empty unless the size matches
};
// Hashing failures throw their own sentences.
CheckedPack CheckPack(const std::wstring& path, const PhotoPackEntry& entry);
// The file the choice below looks at first for the pack, unless it is already
// mapped: the elevated path, the user's folder or the target folder's copy;
// empty when it would go straight to the download cache. Checking it ahead of
// time is free of side effects, so packs can be hashed side by side.
std::wstring FirstLocalCandidate(const PhotoPackEntry& entry, const PhotoPackSources& sources);

// True when the path is a regular file (no folder, no link) whose size and
// SHA-256 equal the entry. Hashing failures throw their own sentences.
bool VerifyPhotoPackFile(const std::wstring& path, const PhotoPackEntry& entry);

PhotoPackMapping OpenPhotoPack(const std::wstring& path, const PhotoPackEntry& entry);

// The pack with the identifier in the table: chosen from the sources (which
// record the choice), verified and mapped once; later calls return the same
// mapping without choosing again. Every call records in the sources whether
// the pack is in place in the current target folder. A check made ahead of
// time (CheckPack of FirstLocalCandidate) is taken up when it opened the file.
PhotoPackMapping& MapPhotoPack(std::span<const PhotoPackEntry> table, std::uint32_t resourceId,
                               PhotoPackSources& sources, PhotoPackMappings& mappings,
                               CheckedPack* early = nullptr);

// Returns the path of the verified pack in the download cache: the folder
// given, or the user's default cache when it is empty. A server too slow for
// the progress rule (common/UpdateServer.h) fails it as an interrupted
// download.
std::wstring DownloadPhotoPack(const PhotoPackEntry& entry, const std::wstring& cacheFolder);

// The status lines of a download.
std::wstring PhotoPackPreparingText(const PhotoPackEntry& entry);
std::wstring PhotoPackProgressText(const PhotoPackEntry& entry, std::uint64_t received);

}  // namespace vantrel
