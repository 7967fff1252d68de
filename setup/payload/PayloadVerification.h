// Proof that every customer file the installer carries is what the release
// build produced, and that the release's list of protected files carries the
// maker's signature.
#pragma once

namespace vantrel {

// Every catalogue row, photo packs included (which may download them), then
// the signed release with its photo pack files hashed.
void VerifyFullPayload();
// Every row but the photo packs, then the signed release with the photo pack
// lines checked against the catalogue only: no network, no pack files.
void VerifyEmbeddedPayload();
void VerifySignedRelease(bool withoutNetwork);

}  // namespace vantrel
