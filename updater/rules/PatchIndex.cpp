#include "updater/rules/PatchIndex.h"

#include <algorithm>

#include "common/Error.h"
#include "common/ReleaseManifest.h"

namespace vantrel {

namespace {

constexpr std::size_t kMaxSizeDigits = 10;  // 2,147,483,648

// Cuts the field up to the next space (or the end of the line).
std::string_view NextField(std::string_view& line) {
    const std::size_t space = line.find(' ');
    const std::string_view field = line.substr(0, space);
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if (field.empty())
        throw Error(kInvalidPatchIndex);
    return field;
}

// 1 to 2,147,483,648 in decimal, without leading zeros.
std::uint64_t ParseSize(std::string_view text) {
    if (text.size() > kMaxSizeDigits || text[0] == '0' ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw Error(kInvalidPatchIndex);
    std::uint64_t size = 0;
    for (char c : text)
        size = size * 10 + static_cast<std::uint64_t>(c - '0');
    if (size > kMaxUpdateFileSize)
        throw Error(kInvalidPatchIndex);
    return size;
}

PatchEntry ParseEntry(std::string_view line) {
    // Five fields and exactly four single spaces between them.
    if (std::count(line.begin(), line.end(), ' ') != 4)
        throw Error(kInvalidPatchIndex);
    std::string_view rest = line;
    PatchEntry entry;
    entry.source = NextField(rest);
    entry.target = NextField(rest);
    entry.patch = NextField(rest);
    entry.size = ParseSize(NextField(rest));
    entry.sourceSize = ParseSize(NextField(rest));
    if (!IsSha256Hex(entry.source) || !IsSha256Hex(entry.target) || !IsSha256Hex(entry.patch) ||
        entry.source == entry.target)
        throw Error(kInvalidPatchIndex);
    return entry;
}

}  // namespace

std::vector<PatchEntry> ParsePatchIndex(std::string_view text, std::string_view signature,
                                        const SignatureCheck& signatureIsValid) {
    if (text.empty() || text.size() > kMaxPatchIndexSize || signature.size() != kSignatureHexLength)
        throw Error(kInvalidPatchIndex);
    bool signed_ = false;
    try {
        signed_ = signatureIsValid(text, signature);
    } catch (...) {
        signed_ = false;
    }
    if (!signed_ || text.back() != '\n')
        throw Error(kInvalidPatchIndex);

    const std::vector<std::string_view> lines = SplitManifestLines(text);
    if (lines.empty() || lines[0] != kPatchIndexHeaderLine ||
        lines.size() - 1 > kMaxPatchIndexEntries)
        throw Error(kInvalidPatchIndex);
    std::vector<PatchEntry> entries;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // Strictly increasing: sorted, and no line twice.
        if (i > 1 && !(lines[i - 1] < lines[i]))
            throw Error(kInvalidPatchIndex);
        entries.push_back(ParseEntry(lines[i]));
    }
    return entries;
}

std::string PatchIndexLine(const PatchEntry& entry) {
    return entry.source + " " + entry.target + " " + entry.patch + " " +
           std::to_string(entry.size) + " " + std::to_string(entry.sourceSize) + "\n";
}

}  // namespace vantrel
