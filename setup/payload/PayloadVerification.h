// Proof that every customer file the installer carries is what the release
// build produced, and that the release's list of protected files carries the
// maker's signature.
#pragma once

#include <cstdint>

#include "setup/payload/Payload.h"

namespace vantrel {

// Every catalogue row, photo packs included (which may download them), then
// the signed release with its photo pack files hashed.
void VerifyFullPayload();
// Every row but the photo packs, then the signed release with the photo pack
// lines checked against the catalogue only: no network, no pack files.
void VerifyEmbeddedPayload();
// The reader is where the payload files come from: GetPayload in the installer.
using PayloadReader = PayloadView (*)(std::uint32_t resourceId);
void VerifySignedRelease(bool withoutNetwork, PayloadReader read = GetPayload);

}  // namespace vantrel
