#include "tools/publish/PublishedManifests.h"

#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "common/Error.h"
#include "common/ReleaseManifest.h"
#include "updater/rules/UpdateManifest.h"

namespace vantreltools {

using Failure = std::runtime_error;

// What a client verifies when it installs this release: the signature by
// this key, the header, the edition, every listed file present with its
// digest, and no library in the folder that the manifest does not list.
std::string CheckReleaseManifest(const FolderListing& listing, const PrivateKey& key,
                                 const std::string& edition, Digests& digests) {
    const auto manifestFile = listing.files.find(vantrel::kReleaseManifestName.narrow);
    const auto signatureFile = listing.files.find(vantrel::kReleaseSignatureName.narrow);
    if (manifestFile == listing.files.end() || signatureFile == listing.files.end())
        throw Failure(
            "The release folder has no signed release manifest (vantrel-release.dat "
            "and vantrel-release.sig).");
    const std::string manifest =
        ReadSmallFile(manifestFile->second, vantrel::kReleaseManifestName.narrow);
    const std::string signature =
        ReadSmallFile(signatureFile->second, vantrel::kReleaseSignatureName.narrow);
    if (!vantrel::IsSignedRelease(manifest, signature,
                                  [&key](std::string_view text, std::string_view signatureHex) {
                                      return VerifyHex(key.PublicKeyHex(), text, signatureHex);
                                  }))
        throw Failure("vantrel-release.sig is not this key's signature of vantrel-release.dat.");

    const std::vector<std::string_view> lines = vantrel::SplitManifestLines(manifest);
    const std::optional<vantrel::ReleaseHeader> header = vantrel::ReadReleaseHeader(lines);
    if (!header)
        throw Failure("vantrel-release.dat does not begin with its header and version lines.");
    const std::string version(header->version);
    if (header->firstEntry != 3 || header->edition != edition)
        throw Failure("vantrel-release.dat is not a release of edition " + edition + ".");

    std::set<std::string> approved;
    bool sawMainProgram = false;
    bool sawOfflineAssets = false;
    for (std::size_t i = 3; i < lines.size(); ++i) {
        vantrel::ManifestEntry entry;
        if (vantrel::ReadReleaseEntry(lines[i], approved, entry) !=
            vantrel::ReleaseEntryFault::kNone)
            throw Failure("Line " + std::to_string(i + 1) +
                          " of vantrel-release.dat is not a valid entry.");
        const std::string name(entry.name);
        const auto file = listing.files.find(name);
        if (file == listing.files.end())
            throw Failure(name + " is listed in vantrel-release.dat but missing from the folder.");
        if (digests.Of(file->second) != entry.digest)
            throw Failure(name +
                          " differs from its entry in vantrel-release.dat: the manifest "
                          "belongs to other files.");
        sawMainProgram = sawMainProgram || name == vantrel::kMainProgramName.narrow;
        sawOfflineAssets = sawOfflineAssets || name == vantrel::kOfflineAssetsName.narrow;
    }
    if (!sawMainProgram || !sawOfflineAssets)
        throw Failure(
            "vantrel-release.dat must list Vantrel Tessivo.exe and "
            "offline-assets.sha256.");
    for (const std::string& name : listing.allNames)
        if (vantrel::LowerAsciiLetters(vantrel::FileNameExtension(name)) == ".dll" &&
            !approved.contains(vantrel::LowerAsciiLetters(name)))
            throw Failure(name + " is a library that vantrel-release.dat does not list.");
    return version;
}

void CheckVersions(const std::string& version, const std::string& minimum) {
    const auto valid = [](const std::string& text) {
        try {
            vantrel::ParseUpdateVersion(text);
            return true;
        } catch (const vantrel::Error&) {
            return false;
        }
    };
    if (!valid(version))
        throw Failure("The release version " + version + " is not a valid update version.");
    if (!valid(minimum))
        throw Failure("The minimum version " + minimum + " is not a valid update version.");
    if (vantrel::CompareUpdateVersions(version, minimum) < 0)
        throw Failure("The minimum version " + minimum + " is above the release version " +
                      version + ".");
}

void CheckUpdateFiles(const std::map<std::string, ReleaseFile>& files) {
    std::map<std::string, std::string> byLowerCase;
    std::uint64_t total = 0;
    for (const auto& [name, file] : files) {
        if (file.size == 0 || file.size > vantrel::kMaxUpdateFileSize)
            throw Failure(name + " holds " + std::to_string(file.size) +
                          " bytes; an update file holds 1 to 2,147,483,648.");
        const auto [earlier, added] = byLowerCase.emplace(vantrel::LowerAsciiLetters(name), name);
        if (!added)
            throw Failure(earlier->second + " and " + name +
                          " differ only in letter case; an update names each file once.");
        total += file.size;
    }
    if (files.size() > vantrel::kMaxUpdateFiles)
        throw Failure("The release has " + std::to_string(files.size()) +
                      " update files; an update lists at most 100.");
    if (total > vantrel::kMaxUpdateTotalSize)
        throw Failure("The update files total " + std::to_string(total) +
                      " bytes; an update carries at most 4,294,967,296.");
    for (std::string_view required : vantrel::kRequiredUpdateFiles)
        if (!files.contains(std::string(required)))
            throw Failure(std::string(required) +
                          " is required in every update but missing from the release folder.");
}

SignedText WriteUpdateManifest(const std::string& version, const std::string& minimum,
                               const std::string& edition,
                               const std::map<std::string, ReleaseFile>& updateFiles,
                               const PrivateKey& key, Digests& digests) {
    std::string text = std::string(vantrel::kUpdateHeaderLine) + "\n" +
                       vantrel::kVersionLinePrefix + version + "\n" + vantrel::kMinimumLinePrefix +
                       minimum + "\n" + vantrel::kEditionLinePrefix + edition + "\n";
    for (const auto& [name, file] : updateFiles)
        text += digests.Of(file) + " " + std::to_string(file.size) + " " + name + "\n";
    const std::string signature = key.SignHex(text);
    // The client's own parser has the last word on what the tree will serve.
    try {
        vantrel::ParseUpdateManifest(
            text, signature,
            [&key](std::string_view message, std::string_view signatureHex) {
                return VerifyHex(key.PublicKeyHex(), message, signatureHex);
            },
            edition);
    } catch (const vantrel::Error& error) {
        throw Failure(std::string("A client would refuse this update: ") + error.what());
    }

    return {text, signature};
}

}  // namespace vantreltools
