// The signed release manifest "vantrel-release.dat" and its signature
// "vantrel-release.sig": the text rules every reader and the signer share.
// Nothing here touches Windows, so the host tools use it too.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/FileNames.h"

namespace vantrel {

inline constexpr char kReleaseHeaderLine[] = "VANTREL-RELEASE-1";
inline constexpr char kVersionLinePrefix[] = "version=";
inline constexpr char kEditionLinePrefix[] = "edition=";
inline constexpr std::size_t kMaxReleaseManifestSize = 65536;
inline constexpr std::size_t kSignatureHexLength = 128;
inline constexpr std::size_t kMaxReleaseEntries = 100;
inline constexpr std::size_t kDigestHexLength = 64;

// Lines end at a line feed alone; nothing is trimmed, so a carriage return
// stays part of its line. A final line feed does not start an empty line.
std::vector<std::string_view> SplitManifestLines(std::string_view text);

// Releases 5.31 to 5.55 carry no edition line: exactly "5." and two digits.
bool IsLegacyReleaseVersion(std::string_view version);

struct ManifestEntry {
    std::string_view digest;
    std::string_view name;
};
// Digest, exactly two spaces, name; nullopt when the line is too short for
// that or bytes 65 and 66 are not the two spaces.
std::optional<ManifestEntry> SplitEntryLine(std::string_view line);

bool IsLowerHexDigest(std::string_view digest);
// 1 to 99 characters of letters, digits, space, ".", "_", "-", "+"; not "." or
// "..", no leading space, no trailing space or full stop.
bool IsValidProtectedFileName(std::string_view name);
// The text from the last full stop, as a path's extension (a leading dot alone
// is no extension).
std::string_view FileNameExtension(std::string_view name);
// ".exe" or ".dll" exactly, or the offline asset list itself.
bool IsProtectedFileType(std::string_view name);
// A-Z turned to a-z, every other byte kept: how file names are compared
// without regard to case.
std::string LowerAsciiLetters(std::string_view text);

// The release-signing key's verdict on a manifest text and its signature text.
using ReleaseSignatureCheck =
    std::function<bool(std::string_view manifest, std::string_view signatureHex)>;
// The signature has its length and the check accepts it.
bool IsSignedRelease(std::string_view manifest, std::string_view signature,
                     const ReleaseSignatureCheck& signatureIsValid);

// What the first lines of a manifest say. A legacy release has no edition
// line; every other release names its edition on line 3, and a manifest
// without that line reads with an empty edition.
struct ReleaseHeader {
    std::string_view version;
    std::string_view edition;
    std::size_t firstEntry = 0;  // index of the first entry line
};
// nullopt unless line 1 is the header and line 2 a version line.
std::optional<ReleaseHeader> ReadReleaseHeader(const std::vector<std::string_view>& lines);

enum class ReleaseEntryFault {
    kNone,
    kNotAnEntry,        // not a digest, two spaces and a name
    kInvalid,           // digest or name invalid, a name again, or too many entries
    kNotProtectedType,  // a valid entry of a file type that no manifest protects
};
// One entry line, against the names accepted before it (A-Z turned to a-z:
// names that differ only in letter case name one file on Windows); on
// success the entry is in `entry` and its name among the accepted.
ReleaseEntryFault ReadReleaseEntry(std::string_view line, std::set<std::string>& acceptedNames,
                                   ManifestEntry& entry);

// Writes the manifest text for the signer: header, version, edition (left out
// for the legacy releases) and one entry line per (digest, name) pair.
std::string BuildReleaseManifest(std::string_view version, std::string_view edition,
                                 const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace vantrel
