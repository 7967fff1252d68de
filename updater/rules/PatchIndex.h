// The signed patch index "deltas.dat" with its detached signature "deltas.sig":
// which patch object rebuilds which file content from which earlier content.
// It is optional: an updater that cannot use it downloads whole files, so
// every failure here only means "no patches". Nothing here touches Windows,
// so the publisher, the native tests and the fuzzer share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "updater/rules/UpdateManifest.h"

namespace vantrel {

inline constexpr char kPatchIndexHeaderLine[] = "VANTREL-DELTAS-1";
// As strict as the update manifest: 64 KiB, and fewer entries than fit in it.
inline constexpr std::size_t kMaxPatchIndexSize = 65536;
inline constexpr std::size_t kMaxPatchIndexEntries = 250;
inline constexpr char kInvalidPatchIndex[] = "The update patch index is invalid.";

struct PatchEntry {
    std::string source;            // digest of the installed content the patch applies to
    std::string target;            // digest of the content it rebuilds
    std::string patch;             // digest of the patch object
    std::uint64_t size = 0;        // of the patch object
    std::uint64_t sourceSize = 0;  // of the content it applies to, so that only
                                   // an installed file of that size is hashed

    bool operator==(const PatchEntry&) const = default;
};

// Nothing is inspected before the signature is good; then every line must be
// an entry in byte-wise order, each one once. Throws Error(kInvalidPatchIndex)
// on any failure.
std::vector<PatchEntry> ParsePatchIndex(std::string_view text, std::string_view signature,
                                        const SignatureCheck& signatureIsValid);

// One entry line: source, target and patch digest, patch size and source size
// with single spaces between, and a line feed. Lines sorted as strings are in
// index order.
std::string PatchIndexLine(const PatchEntry& entry);

}  // namespace vantrel
