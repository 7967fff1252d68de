// The update server's tree, as the publisher writes it and the updater asks
// for it, each name spelt once: below the edition's folder the update
// manifest and the patch index, each with its detached signature; below the
// objects folder every file content, a release file or an update patch, under
// its SHA-256. The updater keeps the pairs it fetched under the same names in
// its download cache. Portable: the host publisher uses them too.
#pragma once

#include <string>
#include <string_view>

#include "common/FileNames.h"

namespace vantrel {

inline constexpr FileName kLatestManifestName{"latest.dat"};
inline constexpr FileName kLatestSignatureName{"latest.sig"};
inline constexpr FileName kPatchIndexName{"deltas.dat"};
inline constexpr FileName kPatchIndexSignatureName{"deltas.sig"};
inline constexpr FileName kObjectsFolderName{"objects"};

// "<edition>/<name>": a file of the edition's folder.
inline std::string EditionUrlPath(std::string_view edition, std::string_view name) {
    return std::string(edition) + "/" + std::string(name);
}
// "objects/<digest>".
inline std::string ObjectUrlPath(std::string_view digest) {
    return std::string(kObjectsFolderName.narrow) + "/" + std::string(digest);
}

}  // namespace vantrel
