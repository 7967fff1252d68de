// What the updater asks the update server for (updater/rules/UpdateServerNames.h
// names the tree), and the shape of the call that fetches one object: the
// download client provides it, the patches and the update run use it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "updater/rules/UpdateServerNames.h"

namespace vantrel {

// Fills the destination with the object at the URL path, never with more
// than the limit's bytes, and returns the SHA-256 of what it wrote.
using ObjectDownloader = std::function<std::string(
    const std::string& urlPath, const std::wstring& destination, std::uint64_t limit)>;

// A detached signature is never larger than this; the manifest's limit is
// kMaxUpdateManifestSize, the patch index's kMaxPatchIndexSize.
inline constexpr std::uint64_t kLatestSignatureLimit = 128;

// The manifest pair and the patch index pair of this build's edition.
std::string LatestManifestUrlPath();
std::string LatestSignatureUrlPath();
std::string PatchIndexUrlPath();
std::string PatchIndexSignatureUrlPath();

}  // namespace vantrel
