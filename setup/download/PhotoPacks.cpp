#include "setup/download/PhotoPacks.h"

#include <limits>

#include "common/Digest.h"
#include "common/Error.h"
#include "common/Paths.h"
#include "common/RelativeFiles.h"
#include "setup/download/PackFile.h"
#include "setup/download/PhotoPackCache.h"

namespace vantrel {

namespace {

// Same volume and file index: one file under two names, not two equal files.
bool IsFileAt(HANDLE open, const std::wstring& path) {
    UniqueFile other(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return other && SameFile(open, other.get());
}

PhotoPackMapping MapCheckedPack(UniqueFile file, std::string digest, const PhotoPackEntry& entry) {
    // A view is addressed with a 32-bit size; no pack may come near 4 GiB.
    if (entry.size > std::numeric_limits<std::uint32_t>::max())
        throw Error("Photo pack does not match the signed release.");
    PhotoPackMapping pack;
    pack.file = std::move(file);
    pack.digest = std::move(digest);
    pack.mapped =
        MapReadOnly(pack.file.get(), {"Cannot map the photo pack.", "Cannot read photo pack."});
    pack.size = static_cast<std::uint32_t>(entry.size);
    return pack;
}

const PhotoPackEntry* FindEntry(std::span<const PhotoPackEntry> table, std::uint32_t resourceId) {
    for (const PhotoPackEntry& entry : table)
        if (entry.resourceId == resourceId)
            return &entry;
    return nullptr;
}

// The file a pack is taken from, the first of: the exact file the elevated
// command line names; the user's folder of packs, then the only source; a
// valid copy already in the target folder; the download cache.
ChosenPack ChoosePhotoPackFile(const PhotoPackEntry& entry, const std::wstring& inTarget,
                               const PhotoPackSources& sources, CheckedPack* early) {
    // A check made ahead of time of the same path stands for this one when it
    // opened the file: its handle has kept the file unchanged since. A file
    // it could not open is looked for again now, in its turn.
    const auto check = [&](const std::wstring& path) {
        if (early && early->file && early->path == path)
            return std::move(*early);
        return CheckPack(path, entry);
    };
    if (const auto elevated = sources.elevatedPhotoPackPaths.find(entry.resourceId);
        elevated != sources.elevatedPhotoPackPaths.end()) {
        CheckedPack pack = check(elevated->second);
        if (!Matches(pack, entry))
            throw Error("Elevated photo pack is missing or damaged.");
        return Chosen(elevated->second, std::move(pack));
    }
    if (!sources.localPhotoPackFolder.empty()) {
        const std::wstring local = JoinPath(sources.localPhotoPackFolder, entry.fileName);
        CheckedPack pack = check(local);
        if (!Matches(pack, entry))
            throw Error("The supplied offline photo pack is missing or damaged.");
        return Chosen(local, std::move(pack));
    }
    if (!inTarget.empty()) {
        CheckedPack pack = check(inTarget);
        if (Matches(pack, entry))
            return Chosen(inTarget, std::move(pack));
    }
    return FetchIntoCache(entry, sources.cacheFolder);
}

}  // namespace

PhotoPackMapping OpenPhotoPack(const std::wstring& path, const PhotoPackEntry& entry) {
    UniqueFile file = OpenPackForReading(path);
    if (!file || !IsRegularFile(file.get()))
        throw Error("Cannot open a regular full-quality photo pack.");
    std::uint64_t size = 0;
    std::string digest;
    if (!ReadFileSize(file.get(), size) || size != entry.size ||
        (digest = Sha256FileHex(file.get(), kPhotoPackDigest)) != entry.expectedDigest)
        throw Error("Photo pack does not match the signed release.");
    return MapCheckedPack(std::move(file), std::move(digest), entry);
}

std::wstring FirstLocalCandidate(const PhotoPackEntry& entry, const PhotoPackSources& sources) {
    if (const auto elevated = sources.elevatedPhotoPackPaths.find(entry.resourceId);
        elevated != sources.elevatedPhotoPackPaths.end())
        return elevated->second;
    if (!sources.localPhotoPackFolder.empty())
        return JoinPath(sources.localPhotoPackFolder, entry.fileName);
    if (!sources.targetFolder.empty())
        return JoinPath(sources.targetFolder, entry.fileName);
    return std::wstring();
}

PhotoPackMapping& MapPhotoPack(std::span<const PhotoPackEntry> table, std::uint32_t resourceId,
                               PhotoPackSources& sources, PhotoPackMappings& mappings,
                               CheckedPack* early) {
    const PhotoPackEntry* entry = FindEntry(table, resourceId);
    if (!entry)
        throw Error("Unknown photo pack identifier.");
    const std::wstring inTarget = sources.targetFolder.empty()
                                      ? std::wstring()
                                      : JoinPath(sources.targetFolder, entry->fileName);
    auto open = mappings.find(resourceId);
    if (open == mappings.end()) {
        ChosenPack chosen = ChoosePhotoPackFile(*entry, inTarget, sources, early);
        sources.chosenPhotoPackPaths[resourceId] = chosen.path;
        // A pack verified through a handle that is still open cannot have
        // changed since, so it is mapped from that handle without a second
        // pass; only a file that left our hands (a finished download) is
        // opened and hashed again.
        PhotoPackMapping pack =
            chosen.file ? MapCheckedPack(std::move(chosen.file), std::move(chosen.digest), *entry)
                        : OpenPhotoPack(chosen.path, *entry);
        open = mappings.emplace(resourceId, std::move(pack)).first;
    }
    // The pack stays open for the process, and a later installation may name
    // another folder: it is in place only while the file it is read from is
    // the target's own. That file cannot change while open, so it needs no
    // second verification.
    if (!inTarget.empty() && IsFileAt(open->second.file.get(), inTarget))
        sources.photoPacksInPlace.insert(resourceId);
    else
        sources.photoPacksInPlace.erase(resourceId);
    return open->second;
}

}  // namespace vantrel
