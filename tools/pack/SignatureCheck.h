// The build's own check of a signed program's certificate table: one
// Authenticode signature and nothing after it. Windows' certificate padding
// check refuses a program whose table carries data after the signature's
// DER encoding, but not every verifier applies it, so the build refuses to
// produce such a program at all.
#pragma once

#include <cstdint>

namespace vantreltools {

// Throws vantrel::Error with a sentence unless the file ends with a
// certificate table that its security directory names, holding exactly one
// PKCS#7 signature (revision 2, type PKCS_SIGNED_DATA) followed by no more
// than the zero bytes that align the table to 8 bytes.
void CheckSignatureTable(const std::uint8_t* file, std::uint64_t fileSize);

}  // namespace vantreltools
