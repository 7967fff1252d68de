#include "tools/publish/Publish.h"

#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>

#include "common/Error.h"
#include "common/Hex.h"
#include "common/ReleaseManifest.h"
#include "tools/delta/MappedFile.h"
#include "tools/sign/SigningKey.h"
#include "updater/engine/PatchIndex.h"
#include "updater/engine/UpdateManifest.h"
#include "updater/engine/Vcdiff.h"

namespace vantreltools {

namespace {

namespace fs = std::filesystem;

using Failure = std::runtime_error;

struct ReleaseFile {
    fs::path path;
    std::uint64_t size = 0;
};

// The regular files directly in the folder by name, and every name there
// (folders too: a folder named like a library counts for the library scan).
struct FolderListing {
    std::map<std::string, ReleaseFile> files;
    std::vector<std::string> allNames;
};

FolderListing ListFolder(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error))
        throw Failure(folder.string() + " is not a folder.");
    FolderListing listing;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        listing.allNames.push_back(name);
        if (entry.is_regular_file())
            listing.files[name] = {entry.path(), entry.file_size()};
    }
    return listing;
}

std::string ReadSmallFile(const ReleaseFile& file, const char* name) {
    if (file.size < 1 || file.size > vantrel::kMaxReleaseManifestSize)
        throw Failure(std::string(name) + " must hold 1 to 65,536 bytes.");
    return ReadFileBytes(file.path);
}

// The files an update lists, checked from their sizes alone, before any of
// them that the release manifest does not list is read.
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

class Digests {
  public:
    const std::string& Of(const ReleaseFile& file) {
        auto found = digests_.find(file.path);
        if (found == digests_.end())
            found = digests_.emplace(file.path, Sha256HexOfFile(file.path)).first;
        return found->second;
    }

  private:
    std::map<fs::path, std::string> digests_;
};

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
    if (signature.size() != vantrel::kSignatureHexLength ||
        !VerifyHex(key.PublicKeyHex(), manifest, signature))
        throw Failure("vantrel-release.sig is not this key's signature of vantrel-release.dat.");

    const std::vector<std::string_view> lines = vantrel::SplitManifestLines(manifest);
    if (lines.size() < 3 || lines[0] != vantrel::kReleaseHeaderLine ||
        !lines[1].starts_with(vantrel::kVersionLinePrefix))
        throw Failure("vantrel-release.dat does not begin with its header and version lines.");
    const std::string version(
        lines[1].substr(std::string_view(vantrel::kVersionLinePrefix).size()));
    if (lines[2] != vantrel::kEditionLinePrefix + edition)
        throw Failure("vantrel-release.dat is not a release of edition " + edition + ".");

    std::set<std::string> approved;
    bool sawMainProgram = false;
    bool sawOfflineAssets = false;
    for (std::size_t i = 3; i < lines.size(); ++i) {
        const std::optional<vantrel::ManifestEntry> entry = vantrel::SplitEntryLine(lines[i]);
        const std::string name = entry ? std::string(entry->name) : std::string();
        if (!entry || !vantrel::IsLowerHexDigest(entry->digest) ||
            !vantrel::IsValidProtectedFileName(name) || !vantrel::IsProtectedFileType(name) ||
            !approved.insert(vantrel::LowerAsciiLetters(name)).second ||
            i - 2 > vantrel::kMaxReleaseEntries)
            throw Failure("Line " + std::to_string(i + 1) +
                          " of vantrel-release.dat is not a valid entry.");
        const auto file = listing.files.find(name);
        if (file == listing.files.end())
            throw Failure(name + " is listed in vantrel-release.dat but missing from the folder.");
        if (digests.Of(file->second) != entry->digest)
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

// A name beside the target that no other publisher run uses.
fs::path TemporaryBeside(const fs::path& target) {
    std::string name = target.filename().string();
    name.insert(0, 1, '.');
    name += '.';
    name += std::to_string(::getpid());
    name += ".tmp";
    return target.parent_path() / name;
}

// Copies the file into the object store under its digest, checking on the
// way that it is still the file that was listed.
// Copies the file into the object store under its digest, checking on the
// way that it is still the file whose digest was listed.
bool StoreObject(const ReleaseFile& file, const std::string& digest, const fs::path& objects) {
    const fs::path object = objects / digest;
    if (fs::exists(object))
        return false;
    const fs::path temporary = TemporaryBeside(object);
    std::string copied;
    try {
        copied = CopyFileWithSha256(file.path, temporary);
    } catch (const std::exception&) {
        fs::remove(temporary);
        throw;
    }
    if (copied != digest) {
        fs::remove(temporary);
        throw Failure(file.path.filename().string() + " changed while it was published.");
    }
    fs::rename(temporary, object);
    return true;
}

void WriteReplacing(const fs::path& target, std::string_view bytes) {
    const fs::path temporary = TemporaryBeside(target);
    WriteFileBytes(temporary, bytes);
    fs::rename(temporary, target);
}

// xdelta3 in the standard form the updater's decoder implements: no
// secondary compressor (-S none) and no application header (-A); the
// per-window checksum stays on, so a damaged patch fails at its window. The
// source window covers the whole earlier file (up to 1 GiB), so that a change
// that moves data far still finds it.
std::vector<std::string> PatchMakerArguments(const ReleaseFile& source, const fs::path& target,
                                             const fs::path& patch) {
    constexpr std::uint64_t kMiB = 1 << 20;
    const std::uint64_t sourceWindow =
        std::clamp<std::uint64_t>((source.size + kMiB - 1) / kMiB * kMiB, 64 * kMiB, 1024 * kMiB);
    return {"xdelta3",
            "-e",
            "-9",
            "-S",
            "none",
            "-A",
            "-f",
            "-q",
            "-B",
            std::to_string(sourceWindow),
            "-s",
            source.path.string(),
            target.string(),
            patch.string()};
}

void RunPatchMaker(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        throw Failure("xdelta3 could not make a patch (is the xdelta3 package installed?).");
}

// The digest of what the updater's own decoder makes of the patch: a patch
// that it cannot apply to the byte is never published.
std::string DigestOfAppliedPatch(const fs::path& source, const fs::path& patch,
                                 std::uint64_t targetSize) {
    const MappedFile sourceBytes(source);
    const MappedFile patchBytes(patch);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw Failure("SHA-256 is not available.");
    const std::uint64_t produced =
        vantrel::ApplyVcdiff(sourceBytes.Bytes(), patchBytes.Bytes(), targetSize,
                             [&context](std::span<const std::uint8_t> bytes) {
                                 EVP_DigestUpdate(context.get(), bytes.data(), bytes.size());
                             },
                             {});
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return produced == targetSize ? vantrel::EncodeHex(digest, length) : std::string();
}

// Patches made into the object folder under temporary names; whatever is
// still there when the publisher is done or fails is removed.
struct MadePatch {
    vantrel::PatchEntry entry;
    fs::path temporary;
    std::uint64_t targetSize = 0;
};

class MadePatches {
  public:
    MadePatches() = default;
    MadePatches(const MadePatches&) = delete;
    MadePatches& operator=(const MadePatches&) = delete;
    ~MadePatches() {
        for (const MadePatch& patch : list) {
            std::error_code ignored;
            fs::remove(patch.temporary, ignored);
        }
    }

    std::vector<MadePatch> list;
};

void MakePatches(const std::vector<fs::path>& earlierReleases,
                 const std::map<std::string, ReleaseFile>& updateFiles, Digests& digests,
                 const fs::path& objects, MadePatches& made) {
    std::set<std::pair<std::string, std::string>> pairs;
    for (const fs::path& folder : earlierReleases) {
        const FolderListing earlier = ListFolder(folder);
        for (const auto& [name, file] : updateFiles) {
            const auto old = earlier.files.find(name);
            if (old == earlier.files.end())
                continue;
            const std::string source = digests.Of(old->second);
            const std::string target = digests.Of(file);
            if (source == target || !pairs.emplace(source, target).second)
                continue;
            const fs::path temporary =
                TemporaryBeside(objects / ("patch-" + std::to_string(pairs.size())));
            made.list.push_back({{source, target, "", 0, old->second.size}, temporary, file.size});
            RunPatchMaker(PatchMakerArguments(old->second, file.path, temporary));
            const std::uint64_t size = fs::file_size(temporary);
            if (size * 2 >= file.size) {
                fs::remove(temporary);
                made.list.pop_back();
                continue;
            }
            std::string applied;
            try {
                applied = DigestOfAppliedPatch(old->second.path, temporary, file.size);
            } catch (const vantrel::Error& error) {
                applied = error.what();
            }
            if (applied != target)
                throw Failure("The patch of " + name + " from " + folder.string() +
                              " does not rebuild it with the updater's decoder.");
            made.list.back().entry.patch = Sha256HexOfFile(temporary);
            made.list.back().entry.size = size;
        }
    }
}

// The index text of the patches, in byte-wise line order, checked by the
// client's own parser.
std::string PatchIndexText(const MadePatches& made, const PrivateKey& key, std::string& signature) {
    std::vector<std::string> lines;
    for (const MadePatch& patch : made.list)
        lines.push_back(vantrel::PatchIndexLine(patch.entry));
    std::sort(lines.begin(), lines.end());
    std::string text = std::string(vantrel::kPatchIndexHeaderLine) + "\n";
    for (const std::string& line : lines)
        text += line;
    if (lines.size() > vantrel::kMaxPatchIndexEntries || text.size() > vantrel::kMaxPatchIndexSize)
        throw Failure("The release has " + std::to_string(lines.size()) +
                      " patches; a patch index lists at most " +
                      std::to_string(vantrel::kMaxPatchIndexEntries) + ".");
    signature = key.SignHex(text);
    vantrel::ParsePatchIndex(text, signature,
                             [&key](std::string_view message, std::string_view signatureHex) {
                                 return VerifyHex(key.PublicKeyHex(), message, signatureHex);
                             });
    return text;
}
}  // namespace

PublishResult Publish(const PublishRequest& request) {
    const PrivateKey key = PrivateKey::Load(request.key);
    const FolderListing listing = ListFolder(request.release);

    PublishResult result;
    std::map<std::string, ReleaseFile> updateFiles;
    for (const auto& [name, file] : listing.files) {
        if (vantrel::IsAllowedUpdateFileName(name))
            updateFiles.emplace(name, file);
        else
            result.leftOut.push_back(name);
    }
    Digests digests;
    result.version = CheckReleaseManifest(listing, key, request.edition, digests);
    CheckVersions(result.version, request.minimum);
    CheckUpdateFiles(updateFiles);

    std::string text = std::string(vantrel::kUpdateHeaderLine) + "\n" +
                       vantrel::kVersionLinePrefix + result.version + "\n" +
                       vantrel::kMinimumLinePrefix + request.minimum + "\n" +
                       vantrel::kEditionLinePrefix + request.edition + "\n";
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
            request.edition);
    } catch (const vantrel::Error& error) {
        throw Failure(std::string("A client would refuse this update: ") + error.what());
    }

    // Objects first, then patches, then the patch index, the manifest pair
    // last: until the pair is replaced, clients see the previous release,
    // whose objects are all still there, and an index for a newer release
    // names no patch of a file they plan.
    const fs::path objects = request.out / "objects";
    const fs::path manifestFolder = request.out / request.edition;
    fs::create_directories(objects);
    fs::create_directories(manifestFolder);
    MadePatches patches;
    std::string indexText;
    std::string indexSignature;
    if (!request.deltaFrom.empty()) {
        MakePatches(request.deltaFrom, updateFiles, digests, objects, patches);
        indexText = PatchIndexText(patches, key, indexSignature);
    }
    for (const auto& [name, file] : updateFiles)
        result.newObjects += StoreObject(file, digests.Of(file), objects) ? 1 : 0;
    for (const MadePatch& patch : patches.list) {
        const fs::path object = objects / patch.entry.patch;
        if (!fs::exists(object)) {
            fs::rename(patch.temporary, object);
            ++result.newObjects;
        }
        ++result.patches;
        result.patchBytes += patch.entry.size;
        result.patchedFileBytes += patch.targetSize;
    }
    if (!request.deltaFrom.empty()) {
        WriteReplacing(manifestFolder / "deltas.dat", indexText);
        WriteReplacing(manifestFolder / "deltas.sig", indexSignature);
    }
    WriteReplacing(manifestFolder / "latest.dat", text);
    WriteReplacing(manifestFolder / "latest.sig", signature);
    result.files = updateFiles.size();
    return result;
}

}  // namespace vantreltools
