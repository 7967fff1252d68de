#include "protection/VerifiedRelease.h"

#include "BuildSettings.h"
#include "common/Digest.h"
#include "common/DigestChecks.h"
#include "common/Error.h"
#include "common/FileContents.h"
#include "common/FileSystemError.h"
#include "common/Paths.h"
#include "common/RelativeFiles.h"
#include "common/ReleaseManifest.h"
#include "common/Text.h"

namespace vantrelprotection {

using vantrel::Error;
using vantrel::UniqueFile;

namespace {

std::string WithSupport(std::string text) {
    return text + vantrel::settings::kSupportPhone + ".";
}

std::wstring FileNamePart(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The signature pair is read through the handles that keep it pinned.
std::string ReadSignatureFile(HANDLE file) {
    vantrel::BoundedRead read = vantrel::ReadWholeFile(file, vantrel::kMaxReleaseManifestSize);
    if (read.end == vantrel::ReadEnd::kReadFailed)
        throw Error("Cannot read release signature.");
    if (read.end == vantrel::ReadEnd::kOverLimit || read.bytes.empty())
        throw Error("Invalid release signature files.");
    return std::move(read.bytes);
}

void CheckReleaseSignature(std::string_view manifest, std::string_view signature,
                           const vantrel::ReleaseKey& key) {
    if (!vantrel::IsSignedRelease(manifest, signature,
                                  [&key](std::string_view text, std::string_view signatureHex) {
                                      return key.VerifyP256Signature(text, signatureHex);
                                  }))
        throw Error(
            WithSupport("Software package signature is invalid. "
                        "Install the official Vantrel setup. Support: "));
}

// The header, version and edition lines; returns the index of the first entry line.
std::size_t CheckReleaseHeader(const std::vector<std::string_view>& lines,
                               std::string_view expectedVersion) {
    const std::optional<vantrel::ReleaseHeader> header = vantrel::ReadReleaseHeader(lines);
    if (!header || header->version != expectedVersion)
        throw Error("This software requires its matching official package.");
    if (header->firstEntry == 3 && header->edition != vantrel::settings::kEdition)
        throw Error("This package belongs to a different Vantrel edition.");
    return header->firstEntry;
}

// One entry line, against the names accepted before it.
vantrel::ManifestEntry CheckReleaseEntry(std::string_view line,
                                         std::set<std::string>& acceptedNames) {
    vantrel::ManifestEntry entry;
    switch (vantrel::ReadReleaseEntry(line, acceptedNames, entry)) {
        case vantrel::ReleaseEntryFault::kNone:
            return entry;
        case vantrel::ReleaseEntryFault::kNotAnEntry:
            throw Error("Invalid protected-file manifest.");
        case vantrel::ReleaseEntryFault::kInvalid:
            break;
        case vantrel::ReleaseEntryFault::kNotProtectedType:
            throw Error("Unexpected protected file type.");
    }
    throw Error("Invalid protected-file entry.");
}

}  // namespace

UniqueFile OpenProtectedFile(const std::wstring& path) {
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file)
        throw Error(WithSupport("Protected software file is missing, changed or in use: " +
                                vantrel::WideToUtf8(FileNamePart(path)) +
                                ". Close Vantrel and reinstall the official setup. Support: "));
    if (!vantrel::IsRegularFile(file.get()))
        throw Error("Protected software files must be regular files.");
    return file;
}

std::string HashSoftwareFile(const std::wstring& path) {
    UniqueFile file = OpenProtectedFile(path);
    return vantrel::Sha256FileHex(file.get(), kSoftwareFileDigest);
}

std::shared_ptr<const VerifiedRelease> OpenVerifiedRelease(const std::wstring& folder,
                                                           const vantrel::ReleaseKey& key,
                                                           std::string_view expectedVersion,
                                                           std::string_view requiredProgram) {
    auto release = std::make_shared<VerifiedRelease>();
    release->folder = folder;

    release->handles.push_back(
        OpenProtectedFile(vantrel::JoinPath(folder, vantrel::kReleaseManifestName.wide)));
    release->handles.push_back(
        OpenProtectedFile(vantrel::JoinPath(folder, vantrel::kReleaseSignatureName.wide)));
    const std::string manifest = ReadSignatureFile(release->handles[0].get());
    const std::string signature = ReadSignatureFile(release->handles[1].get());

    CheckReleaseSignature(manifest, signature, key);
    const std::vector<std::string_view> lines = vantrel::SplitManifestLines(manifest);
    std::size_t next = CheckReleaseHeader(lines, expectedVersion);

    std::set<std::string> acceptedNames;
    bool sawRequiredProgram = false;
    bool sawOfflineAssets = false;
    // The listed files are hashed on a few threads while the lines are read;
    // the verdicts come in manifest order, each before any failure of a later
    // line. Declared after the release, so its threads stop before the handles
    // they read from are closed.
    vantrel::DigestChecks checks;
    for (; next < lines.size(); ++next) {
        try {
            const vantrel::ManifestEntry entry = CheckReleaseEntry(lines[next], acceptedNames);
            release->handles.push_back(OpenProtectedFile(
                vantrel::JoinPath(folder, vantrel::Utf8ToWide(entry.name, kProtectedNameText))));
            const HANDLE file = release->handles.back().get();
            checks.Add([file] { return vantrel::Sha256FileHex(file, kSoftwareFileDigest); },
                       [expected = entry.digest, name = entry.name](const std::string& digest) {
                           if (!vantrel::DigestTextsEqual(digest, expected))
                               throw Error(WithSupport(
                                   "Protected software file was modified: " + std::string(name) +
                                   ". Reinstall the official Vantrel setup. Support: "));
                       });
            sawRequiredProgram = sawRequiredProgram || entry.name == requiredProgram;
            sawOfflineAssets = sawOfflineAssets || entry.name == vantrel::kOfflineAssetsName.narrow;
            release->approvedNames.insert(vantrel::LowerAsciiLetters(entry.name));
        } catch (...) {
            checks.Settle();
            throw;
        }
    }
    checks.Settle();
    if (!sawRequiredProgram || !sawOfflineAssets || acceptedNames.size() < 2)
        throw Error("Incomplete signed software package.");

    ScanForUnapprovedDlls(*release);
    return release;
}

std::vector<std::string> SignedReleaseFileNames(std::string_view manifest,
                                                std::string_view signature,
                                                const vantrel::ReleaseKey& key) {
    CheckReleaseSignature(manifest, signature, key);
    const std::vector<std::string_view> lines = vantrel::SplitManifestLines(manifest);
    // Whatever release it is, as long as its lines read as one of this edition.
    const std::string_view version =
        lines.size() >= 2 && lines[1].starts_with(vantrel::kVersionLinePrefix)
            ? lines[1].substr(std::string_view(vantrel::kVersionLinePrefix).size())
            : std::string_view();
    std::set<std::string> acceptedNames;
    std::vector<std::string> names;
    for (std::size_t next = CheckReleaseHeader(lines, version); next < lines.size(); ++next)
        names.emplace_back(CheckReleaseEntry(lines[next], acceptedNames).name);
    return names;
}

void ScanForUnapprovedDlls(const VerifiedRelease& release) {
    WIN32_FIND_DATAW entry{};
    vantrel::UniqueFind find(FindFirstFileExW(vantrel::JoinPath(release.folder, L"*").c_str(),
                                              FindExInfoBasic, &entry, FindExSearchNameMatch,
                                              nullptr, 0));
    if (!find)
        throw vantrel::FileSystemError("directory_iterator::directory_iterator", GetLastError(),
                                       release.folder);
    do {
        const std::string name = vantrel::LowerAsciiLetters(vantrel::WideToUtf8(entry.cFileName));
        if (vantrel::FileNameExtension(name) == ".dll" && !release.approvedNames.contains(name))
            throw Error(
                WithSupport("An unapproved DLL was added to the Vantrel folder. "
                            "Remove it or reinstall in a clean folder. Support: "));
    } while (FindNextFileW(find.get(), &entry));
    const DWORD error = GetLastError();
    if (error != ERROR_NO_MORE_FILES)
        throw vantrel::FileSystemError("directory_iterator::operator++", error, release.folder);
}

}  // namespace vantrelprotection
