/*
 * Splits a release manifest's text into lines, reads its header and entries, and writes the same
 * format for signing. SplitManifestLines feeds ReadReleaseHeader, whose firstEntry says where
 * ReadReleaseEntry takes over, one line at a time with one shared set of names. Lines, header and
 * entries are views into the caller's text, which must outlive them. The signature test is a
 * separate call that parsing neither makes nor checks for.
 */
#include "common/ReleaseManifest.h"

namespace vantrel {

namespace {

bool IsNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '.' || c == '_' || c == '-' || c == '+';
}

}  // namespace

std::vector<std::string_view> SplitManifestLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // A final line feed leaves start equal to the size and ends the loop, while "a\n\nb" still
    // gives "a", "" and "b".
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool IsLegacyReleaseVersion(std::string_view version) {
    if (version.size() != 4 || version[0] != '5' || version[1] != '.')
        return false;
    if (version[2] < '0' || version[2] > '9' || version[3] < '0' || version[3] > '9')
        return false;
    const int minor = (version[2] - '0') * 10 + (version[3] - '0');
    return minor >= 31 && minor <= 55;
}

std::optional<ManifestEntry> SplitEntryLine(std::string_view line) {
    // The least length is 64 + 3 = 67, so the name has at least one byte, and testing it first
    // keeps both index reads in range.
    if (line.size() < kDigestHexLength + 3 || line[kDigestHexLength] != ' ' ||
        line[kDigestHexLength + 1] != ' ')
        return std::nullopt;
    return ManifestEntry{line.substr(0, kDigestHexLength), line.substr(kDigestHexLength + 2)};
}

bool IsLowerHexDigest(std::string_view digest) {
    if (digest.size() != kDigestHexLength)
        return false;
    for (char c : digest)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

bool IsValidProtectedFileName(std::string_view name) {
    if (name.empty() || name.size() > 99 || name == "." || name == "..")
        return false;
    // Windows drops trailing spaces and full stops from a path, so "a.dll." would open "a.dll" yet
    // count as a different name here.
    if (name.front() == ' ' || name.back() == ' ' || name.back() == '.')
        return false;
    for (char c : name)
        if (!IsNameCharacter(c))
            return false;
    return true;
}

std::string_view FileNameExtension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name == "..")
        return {};
    return name.substr(dot);
}

bool IsProtectedFileType(std::string_view name) {
    const std::string_view extension = FileNameExtension(name);
    return extension == ".exe" || extension == ".dll" || name == kOfflineAssetsName.narrow;
}

std::string LowerAsciiLetters(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

std::string BuildReleaseManifest(std::string_view version, std::string_view edition,
                                 const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string text =
        std::string(kReleaseHeaderLine) + "\n" + kVersionLinePrefix + std::string(version) + "\n";
    // ReadReleaseHeader makes the same test, and the two must agree: "5.55" puts its first entry
    // at index 2, "5.56" at index 3.
    if (!IsLegacyReleaseVersion(version))
        text += kEditionLinePrefix + std::string(edition) + "\n";
    for (const auto& [digest, name] : entries)
        text += digest + "  " + name + "\n";
    return text;
}

bool IsSignedRelease(std::string_view manifest, std::string_view signature,
                     const ReleaseSignatureCheck& signatureIsValid) {
    // The length is tested first, so the callback only ever sees a signature text of 128
    // characters.
    return signature.size() == kSignatureHexLength && signatureIsValid(manifest, signature);
}

std::optional<ReleaseHeader> ReadReleaseHeader(const std::vector<std::string_view>& lines) {
    if (lines.size() < 2 || lines[0] != kReleaseHeaderLine ||
        !lines[1].starts_with(kVersionLinePrefix))
        return std::nullopt;
    ReleaseHeader header;
    header.version = lines[1].substr(std::string_view(kVersionLinePrefix).size());
    if (IsLegacyReleaseVersion(header.version)) {
        header.firstEntry = 2;
        return header;
    }
    if (lines.size() > 2 && lines[2].starts_with(kEditionLinePrefix))
        header.edition = lines[2].substr(std::string_view(kEditionLinePrefix).size());
    // This can lie past the end: a manifest of two lines still gives 3, so compare it with the
    // line count before indexing.
    header.firstEntry = 3;
    return header;
}

ReleaseEntryFault ReadReleaseEntry(std::string_view line, std::set<std::string>& acceptedNames,
                                   ManifestEntry& entry) {
    const std::optional<ManifestEntry> split = SplitEntryLine(line);
    if (!split)
        return ReleaseEntryFault::kNotAnEntry;
    // The order matters: a name enters the set only once digest and name are valid, and a failed
    // insert means a duplicate, as with "A.dll" after "a.dll". The count is tested after the
    // insert, so the 100th name passes and the 101st is refused. A name refused for its count or
    // type stays in the set.
    if (!IsLowerHexDigest(split->digest) || !IsValidProtectedFileName(split->name) ||
        !acceptedNames.insert(LowerAsciiLetters(split->name)).second ||
        acceptedNames.size() > kMaxReleaseEntries)
        return ReleaseEntryFault::kInvalid;
    if (!IsProtectedFileType(split->name))
        return ReleaseEntryFault::kNotProtectedType;
    entry = *split;
    return ReleaseEntryFault::kNone;
}

}  // namespace vantrel
