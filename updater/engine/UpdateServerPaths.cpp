#include "updater/engine/UpdateServerPaths.h"

#include "BuildSettings.h"

namespace vantrel {

std::string LatestManifestUrlPath() {
    return EditionUrlPath(settings::kEdition, kLatestManifestName.narrow);
}

std::string LatestSignatureUrlPath() {
    return EditionUrlPath(settings::kEdition, kLatestSignatureName.narrow);
}

std::string PatchIndexUrlPath() {
    return EditionUrlPath(settings::kEdition, kPatchIndexName.narrow);
}

std::string PatchIndexSignatureUrlPath() {
    return EditionUrlPath(settings::kEdition, kPatchIndexSignatureName.narrow);
}

}  // namespace vantrel
