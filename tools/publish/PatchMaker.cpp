#include "tools/publish/PatchMaker.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <span>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "common/Error.h"
#include "tools/common/HostFiles.h"
#include "tools/common/MappedFile.h"
#include "tools/publish/ObjectStore.h"
#include "updater/engine/Vcdiff.h"

namespace vantreltools {

namespace fs = std::filesystem;

using Failure = std::runtime_error;

namespace {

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
    Sha256Hasher hasher;
    const std::uint64_t produced = vantrel::ApplyVcdiff(
        sourceBytes.Bytes(), patchBytes.Bytes(), targetSize,
        [&hasher](std::span<const std::uint8_t> bytes) { hasher.Add(bytes.data(), bytes.size()); },
        {});
    const std::string digest = hasher.FinishHex();
    return produced == targetSize ? digest : std::string();
}

}  // namespace

MadePatches::~MadePatches() {
    for (const MadePatch& patch : list) {
        std::error_code ignored;
        fs::remove(patch.temporary, ignored);
    }
}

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
            made.list.push_back(
                {{source, target, "", 0, old->second.size}, name, folder, temporary, file.size});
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
}  // namespace vantreltools
