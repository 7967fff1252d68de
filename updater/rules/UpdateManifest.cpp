#include "updater/rules/UpdateManifest.h"

#include <algorithm>
#include <set>
#include <vector>

#include "common/Error.h"
#include "common/ReleaseManifest.h"

namespace vantrel {

namespace {

constexpr char kUnsupportedManifest[] = "Unsupported update manifest.";
constexpr char kMissingVersion[] = "Missing update version.";
constexpr char kMissingMinimum[] = "Missing minimum software version.";
constexpr char kInvalidVersion[] = "Invalid update version.";
constexpr char kInvalidRange[] = "Invalid update version range.";
constexpr char kInvalidEntry[] = "Invalid update file entry.";
constexpr char kUnsafeEntry[] = "Unsafe update file entry.";
constexpr char kInvalidSize[] = "Invalid update file size.";
constexpr char kDuplicateFiles[] = "Duplicate update files.";
constexpr char kTooLarge[] = "Update package is too large.";
constexpr char kIncompletePackage[] = "Incomplete signed update package.";

constexpr std::size_t kMaxVersionLength = 23;
constexpr std::size_t kMaxVersionPartLength = 5;
constexpr std::size_t kMaxSizeDigits = 11;

constexpr std::string_view kProgramNames[] = {
    "Vantrel Tessivo.exe",  "Vantrel Bitmap Index.exe",    "Vantrel Updater.exe",
    "VantrelUninstall.exe", "Vantrel Mockup Renderer.exe", "llama-server.exe",
};
constexpr std::string_view kKnownFiles[] = {
    "START-HERE-Hinglish.txt",   "UPGRADE-v5.2-Hinglish.md",    "vantrel-ocr-characters.txt",
    "THIRD-PARTY-NOTICES.txt",   "ONNX-RUNTIME-LICENSE.txt",    "PADDLE-OCR-LICENSE.txt",
    "QWEN-LICENSE.txt",          "LLAMA-LICENSE.txt",           "LOCAL-AI-NOTICES.txt",
    "NLOHMANN-JSON-LICENSE.txt", "local-vision-downloads.json", "offline-assets.sha256",
    "vantrel-release.dat",       "vantrel-release.sig",         "MOCKUP-RENDERER-NOTICES.txt",
};
// Libraries and models may come and go between releases; everything else an
// update may carry is named above.
constexpr std::string_view kOpenExtensions[] = {".dll", ".onnx", ".gguf"};

template <std::size_t N>
bool IsOneOf(std::string_view text, const std::string_view (&table)[N]) {
    return std::find(std::begin(table), std::end(table), text) != std::end(table);
}

bool IsDecimal(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The digest and the size are whitespace-separated tokens in the C locale's
// sense; the name after them gives up only its leading spaces.
bool IsTokenSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view NextToken(std::string_view line, std::size_t& position) {
    while (position < line.size() && IsTokenSpace(line[position]))
        ++position;
    const std::size_t start = position;
    while (position < line.size() && !IsTokenSpace(line[position]))
        ++position;
    return line.substr(start, position - start);
}

// Any failure inside the verification is an invalid signature.
bool SignatureConfirms(const SignatureCheck& signatureIsValid, std::string_view text,
                       std::string_view signature) {
    try {
        return signatureIsValid(text, signature);
    } catch (...) {
        return false;
    }
}

struct ManifestReader {
    UpdateManifest manifest;
    std::set<std::string> lowerCaseNames;
    std::uint64_t total = 0;

    void AddEntry(std::string_view line) {
        std::size_t position = 0;
        const std::string_view digest = NextToken(line, position);
        const std::string_view sizeText = NextToken(line, position);
        if (digest.empty() || sizeText.empty())
            throw Error(kInvalidEntry);
        std::string_view name = line.substr(position);
        name.remove_prefix(std::min(name.find_first_not_of(' '), name.size()));

        if (digest.size() != kDigestHexLength)
            throw Error(kUnsafeEntry);
        if (!IsSha256Hex(digest) || !IsAllowedUpdateFileName(name) ||
            sizeText.size() > kMaxSizeDigits || !IsDecimal(sizeText))
            throw Error(kUnsafeEntry);
        std::uint64_t size = 0;
        for (char c : sizeText)
            size = size * 10 + static_cast<std::uint64_t>(c - '0');
        if (size == 0 || size > kMaxUpdateFileSize)
            throw Error(kInvalidSize);
        if (!lowerCaseNames.insert(LowerAsciiLetters(name)).second)
            throw Error(kDuplicateFiles);
        manifest.files.emplace(std::string(name), UpdateFile{std::string(digest), size});
        if (manifest.files.size() > kMaxUpdateFiles)
            throw Error(kDuplicateFiles);
        total += size;
        if (total > kMaxUpdateTotalSize)
            throw Error(kTooLarge);
    }
};

}  // namespace

UpdateManifest ParseUpdateManifest(std::string_view text, std::string_view signature,
                                   const SignatureCheck& signatureIsValid,
                                   std::string_view edition) {
    if (text.empty() || text.size() > kMaxUpdateManifestSize ||
        signature.size() != kSignatureHexLength ||
        !SignatureConfirms(signatureIsValid, text, signature))
        throw Error(kUpdateSignatureInvalid);

    const std::vector<std::string_view> lines = SplitManifestLines(text);
    if (lines.empty() || lines[0] != kUpdateHeaderLine)
        throw Error(kUnsupportedManifest);
    if (lines.size() < 2 || !lines[1].starts_with(kVersionLinePrefix))
        throw Error(kMissingVersion);
    if (lines.size() < 3 || !lines[2].starts_with(kMinimumLinePrefix))
        throw Error(kMissingMinimum);

    ManifestReader reader;
    reader.manifest.version = lines[1].substr(std::string_view(kVersionLinePrefix).size());
    reader.manifest.minimum = lines[2].substr(std::string_view(kMinimumLinePrefix).size());
    if (CompareUpdateVersions(reader.manifest.version, reader.manifest.minimum) < 0)
        throw Error(kInvalidRange);
    // The fourth line names the edition the update was made for; another
    // edition's files never reach this installation.
    if (lines.size() < 4 || lines[3] != std::string(kEditionLinePrefix) + std::string(edition))
        throw Error(kOtherEditionPackage);

    for (std::size_t i = 4; i < lines.size(); ++i)
        reader.AddEntry(lines[i]);
    for (std::string_view required : kRequiredUpdateFiles)
        if (!reader.manifest.files.contains(std::string(required)))
            throw Error(kIncompletePackage);

    reader.manifest.text = text;
    reader.manifest.signature = signature;
    return std::move(reader.manifest);
}

UpdateVersion ParseUpdateVersion(std::string_view text) {
    if (text.empty() || text.size() > kMaxVersionLength || text.back() == '.')
        throw Error(kInvalidVersion);
    UpdateVersion version;
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part = text.substr(start, dot - start);
        if (count == version.components.size() || part.empty() ||
            part.size() > kMaxVersionPartLength || !IsDecimal(part))
            throw Error(kInvalidVersion);
        std::uint32_t value = 0;
        for (char c : part)
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
        version.components[count++] = value;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    if (count < 2)
        throw Error(kInvalidVersion);
    return version;
}

int CompareUpdateVersions(std::string_view a, std::string_view b) {
    const UpdateVersion first = ParseUpdateVersion(a);
    const UpdateVersion second = ParseUpdateVersion(b);
    return first < second ? -1 : first == second ? 0 : 1;
}

bool IsSafeUpdateFileName(std::string_view name) {
    // The release manifest's name shape is the same rule.
    return IsValidProtectedFileName(name);
}

bool IsAllowedUpdateFileName(std::string_view name) {
    if (!IsSafeUpdateFileName(name))
        return false;
    const std::string_view extension = FileNameExtension(name);
    return IsOneOf(name, kProgramNames) || IsOneOf(name, kKnownFiles) ||
           IsOneOf(extension, kOpenExtensions) ||
           (extension == ".csv" && name.starts_with("sample-"));
}

bool IsSha256Hex(std::string_view text) {
    return IsLowerHexDigest(text);
}

}  // namespace vantrel
