// The file names an installation folder's signed texts vouch for: the release
// manifest, and the record of an update, which alone names files that are
// neither programs nor libraries (a sample chart an update added).
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/Signature.h"

namespace vantrel {

// A file name a signed text vouches for, with the digest its file must have
// to go; no digest where the release manifest vouches for the name.
struct SignedName {
    std::string name;
    std::string digest;
};

// One signed text of the folder: its two files, the largest text read, and
// how its names are read from a verified text.
struct SignedText {
    const wchar_t* text;
    const wchar_t* signature;
    std::size_t limit;
    std::vector<SignedName> (*names)(std::string_view text, std::string_view signature,
                                     const ReleaseKey& key);
};
extern const std::array<SignedText, 2> kSignedTexts;

struct HeldName {
    std::wstring name;
    std::string digest;  // empty: the name alone decides
};

// Whether the name is one of the signed texts' own files.
bool IsSignedTextName(std::wstring_view name);

// The file names the held folder's signed texts vouch for. A text adds its
// names only when it verifies as a whole with the built-in key: one that is
// missing, unreadable, unsigned or with any unsound line (a path where a
// file name belongs) adds nothing, and the removal list alone applies.
// A name both texts vouch for keeps the release manifest's word: no digest.
std::vector<HeldName> SignedFileNames(HANDLE folder);

}  // namespace vantrel
