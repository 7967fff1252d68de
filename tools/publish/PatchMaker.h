// Update patches: made by the xdelta3 program against earlier releases, kept
// only when smaller than half of the file and when the updater's own decoder
// rebuilds the file from them, and listed in the signed patch index.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tools/publish/ReleaseFolder.h"
#include "tools/sign/SigningKey.h"
#include "updater/rules/PatchIndex.h"

namespace vantreltools {

// Patches made into the object folder under temporary names; whatever is
// still there when the publisher is done or fails is removed.
struct MadePatch {
    vantrel::PatchEntry entry;
    std::string name;            // the file it rebuilds
    std::filesystem::path from;  // the earlier release folder it patches
    std::filesystem::path temporary;
    std::uint64_t targetSize = 0;
};

class MadePatches {
  public:
    MadePatches() = default;
    MadePatches(const MadePatches&) = delete;
    MadePatches& operator=(const MadePatches&) = delete;
    ~MadePatches();

    std::vector<MadePatch> list;
};

void MakePatches(const std::vector<std::filesystem::path>& earlierReleases,
                 const std::map<std::string, ReleaseFile>& updateFiles, Digests& digests,
                 const std::filesystem::path& objects, MadePatches& made);

// The index text of the patches, in byte-wise line order, checked by the
// client's own parser; its signature goes to signature.
std::string PatchIndexText(const MadePatches& made, const PrivateKey& key, std::string& signature);

}  // namespace vantreltools
