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
    if (!IsLegacyReleaseVersion(version))
        text += kEditionLinePrefix + std::string(edition) + "\n";
    for (const auto& [digest, name] : entries)
        text += digest + "  " + name + "\n";
    return text;
}

}  // namespace vantrel
