// What the updater says when the platform layer fails under it: the rules and
// sentences it passes to common/ wherever a call there can fail.
#pragma once

#include "common/Digest.h"
#include "common/Hex.h"
#include "common/Signature.h"
#include "common/Text.h"

namespace vantrel {

inline constexpr DigestMessages kUpdaterDigest{"Windows cryptography failed.",
                                               "Windows cryptography failed."};
inline constexpr HexRules kUpdaterHex{"Invalid hex data.", "Invalid encoded data.", true};
// Also the uninstaller's: it checks the signatures of the releases the updater
// installed, by the same rules.
inline constexpr SignatureRules kUpdaterSignature{kUpdaterHex, kUpdaterDigest};
inline constexpr TextMessages kUpdaterText{"Invalid UTF-8."};
// A copy of an update file, or of the updater itself into its cache, failed.
inline constexpr char kCannotCopy[] =
    "Cannot copy update files. Close all Vantrel windows and retry; ensure this folder is "
    "writable.";

}  // namespace vantrel
