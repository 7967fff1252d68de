// The programs verify update manifests with the release-signing key through
// CNG and accept only the edition they were built for.
#include "BuildSettings.h"
#include "common/Signature.h"
#include "updater/rules/UpdateManifest.h"

namespace vantrel {

UpdateManifest ParseUpdateManifest(std::string_view text, std::string_view signature,
                                   const ReleaseKey& key) {
    return ParseUpdateManifest(
        text, signature,
        [&key](std::string_view message, std::string_view signatureHex) {
            return key.VerifyP256Signature(message, signatureHex);
        },
        settings::kEdition);
}

}  // namespace vantrel
