#include "updater/engine/UpdatePatches.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>

#include "BuildSettings.h"
#include "common/Digest.h"
#include "common/Error.h"
#include "common/FileContents.h"
#include "common/Paths.h"
#include "common/ReadOnlyMapping.h"
#include "common/Sha256Stream.h"
#include "common/Signature.h"
#include "common/Text.h"
#include "common/UniqueHandle.h"
#include "protection/VerifiedRelease.h"
#include "updater/transaction/GuardedFiles.h"
#include "updater/engine/UpdateServerPaths.h"
#include "updater/transaction/UpdaterMessages.h"
#include "updater/engine/Vcdiff.h"
#include "updater/transaction/UpdateProgress.h"

namespace vantrel {

namespace {

constexpr wchar_t kApplyingPatch[] = L"Applying update patch: ";
constexpr char kPatchFailed[] = "The update patch could not be used.";

std::wstring Wide(std::string_view text) {
    return Utf8ToWide(text, kUpdaterText);
}

// A file opened for reading with read sharing only, so that nobody changes it
// while it is mapped, and its whole content mapped.
struct MappedInput {
    UniqueFile file;
    ReadOnlyMapping mapped;
    std::span<const std::uint8_t> bytes;
};

MappedInput MapForReading(const std::wstring& path) {
    MappedInput input;
    input.file = OpenUpdateFileForReading(path);
    LARGE_INTEGER size{};
    if (!input.file || !GetFileSizeEx(input.file.get(), &size) || size.QuadPart <= 0 ||
        static_cast<std::uint64_t>(size.QuadPart) > kMaxUpdateFileSize)
        throw Error(kPatchFailed);
    input.mapped = MapReadOnly(input.file.get(), {kPatchFailed, kPatchFailed});
    input.bytes = {input.mapped.Data(), static_cast<std::size_t>(size.QuadPart)};
    return input;
}

// Hashes the bytes through the stream's buffers and, when there is an output,
// writes each piece from the same buffer.
void HashAndWrite(Sha256Stream& digest, std::span<const std::uint8_t> bytes, HANDLE output) {
    while (!bytes.empty()) {
        const std::span<std::uint8_t> space = digest.Space();
        const std::size_t piece = std::min(space.size(), bytes.size());
        std::memcpy(space.data(), bytes.data(), piece);
        DWORD written = 0;
        if (output != nullptr &&
            (!WriteFile(output, space.data(), static_cast<DWORD>(piece), &written, nullptr) ||
             written != piece))
            throw Error(kPatchFailed);
        digest.Commit(piece);
        bytes = bytes.subspan(piece);
    }
}

std::string DigestOf(std::span<const std::uint8_t> bytes) {
    Sha256Stream digest(vantrelprotection::kSoftwareFileDigest);
    HashAndWrite(digest, bytes, nullptr);
    return digest.Finish();
}

// The patch applied into the partial file, hashed as it is written; throws
// unless the partial file is exactly the manifest's file.
void ApplyIntoPartial(const MappedInput& source, const MappedInput& patch, const UpdateFile& entry,
                      const std::wstring& partial, const PatchStopQuery& stopRequested) {
    // Made in the user's cache, also by an elevated run: never through a link.
    UniqueFile output = CreateUpdateFile(partial, CREATE_ALWAYS);
    if (!output)
        throw Error(kPatchFailed);
    Sha256Stream digest(vantrelprotection::kSoftwareFileDigest);
    const std::uint64_t produced = ApplyVcdiff(
        source.bytes, patch.bytes, entry.size,
        [&](std::span<const std::uint8_t> bytes) { HashAndWrite(digest, bytes, output.get()); },
        stopRequested);
    const bool flushed = FlushFileBuffers(output.get());
    if (!CloseHandle(output.release()) || !flushed || produced != entry.size ||
        !DigestTextsEqual(digest.Finish(), entry.digest))
        throw Error(kPatchFailed);
}

// Through the held cache folder, also for an elevated run: a link planted
// under one of these names goes itself, what it names stays.
void RemoveQuietly(const std::wstring& path) noexcept {
    try {
        if (CheckUpdateFilePath(path, true))
            DeleteUpdateFile(path);
    } catch (...) {
        // Left for the next run, which overwrites or removes it the same way.
    }
}

// The verified entries of the server's patch index whose target is a file of
// the plan; empty when the index is missing, does not verify or is malformed.
std::vector<PatchEntry> FetchUsablePatches(const std::wstring& cacheFolder,
                                           const UpdateManifest& manifest, const ChangePlan& plan,
                                           const ObjectDownloader& downloadObject) {
    const std::wstring indexPath = JoinPath(cacheFolder, kPatchIndexName.wide);
    const std::wstring signaturePath = JoinPath(cacheFolder, kPatchIndexSignatureName.wide);
    std::vector<PatchEntry> usable;
    try {
        downloadObject(PatchIndexUrlPath(), indexPath, kMaxPatchIndexSize);
        downloadObject(PatchIndexSignatureUrlPath(), signaturePath, kLatestSignatureLimit);
        const ReleaseKey key = BuiltInReleaseKey(kUpdaterSignature);
        const std::vector<PatchEntry> entries =
            ParsePatchIndex(ReadWholeFile(indexPath, kMaxPatchIndexSize),
                            ReadWholeFile(signaturePath, kLatestSignatureLimit),
                            [&key](std::string_view text, std::string_view signature) {
                                return key.VerifyP256Signature(text, signature);
                            });
        for (const PatchEntry& entry : entries)
            for (const std::string& name : plan)
                if (manifest.files.at(name).digest == entry.target)
                    usable.push_back(entry);
    } catch (...) {
        // Without a usable index every file comes whole, as before patches existed.
        usable.clear();
    }
    RemoveQuietly(indexPath);
    RemoveQuietly(signaturePath);
    return usable;
}

}  // namespace

UpdatePatches::UpdatePatches(const std::wstring& installationFolder,
                             const std::wstring& cacheFolder, const UpdateManifest& manifest,
                             const ChangePlan& plan, const ObjectDownloader& downloadObject,
                             const ProgressCallback& progress)
    : installationFolder_(installationFolder),
      cacheFolder_(cacheFolder),
      manifest_(manifest),
      plan_(plan),
      downloadObject_(downloadObject),
      progress_(progress) {}

bool UpdatePatches::Rebuild(const std::string& name, const UpdateFile& entry) {
    if (!usable_)
        usable_ = FetchUsablePatches(cacheFolder_, manifest_, plan_, downloadObject_);
    const std::vector<PatchEntry>& patches = *usable_;
    // The installed file is hashed only when a listed patch starts from a
    // content of its size.
    const std::wstring installedPath = JoinPath(installationFolder_, Wide(name));
    WIN32_FILE_ATTRIBUTE_DATA installed{};
    if (!GetFileAttributesExW(installedPath.c_str(), GetFileExInfoStandard, &installed))
        return false;
    const std::uint64_t installedSize =
        static_cast<std::uint64_t>(installed.nFileSizeHigh) << 32 | installed.nFileSizeLow;
    const bool listed = std::any_of(patches.begin(), patches.end(), [&](const PatchEntry& patch) {
        return patch.target == entry.digest && patch.sourceSize == installedSize;
    });
    if (!listed)
        return false;
    const std::wstring status = kApplyingPatch + Wide(name);
    // A stop request arrives as a failure thrown by the progress; it must end
    // the update, not send it to the whole file.
    bool stopped = false;
    const auto report = [&] {
        try {
            if (progress_)
                progress_(status);
        } catch (...) {
            stopped = true;
            throw;
        }
    };
    report();

    const std::wstring cached = JoinPath(cacheFolder_, Wide(entry.digest));
    const std::wstring partial = cached + L".partial";
    std::wstring patchPath;
    try {
        const MappedInput source = MapForReading(installedPath);
        const std::string installedDigest = DigestOf(source.bytes);
        const auto found =
            std::find_if(patches.begin(), patches.end(), [&](const PatchEntry& patch) {
                return patch.target == entry.digest && patch.source == installedDigest &&
                       patch.sourceSize == source.bytes.size();
            });
        if (found == patches.end())
            return false;
        patchPath = JoinPath(cacheFolder_, Wide(found->patch) + L".patch");
        CheckUpdateFilePath(patchPath, true);
        if (!DigestTextsEqual(downloadObject_(ObjectUrlPath(found->patch), patchPath, found->size),
                              found->patch))
            throw Error(kPatchFailed);
        {
            const MappedInput patch = MapForReading(patchPath);
            ApplyIntoPartial(source, patch, entry, partial, [&] {
                report();
                return false;
            });
        }
        // The patch goes before the file takes its verified name: once the
        // file is there no later run looks for the patch, and a crash in
        // between would leave it in the cache for good.
        RemoveQuietly(patchPath);
        ReplaceUpdateFile(partial, cached);
        return true;
    } catch (...) {
        if (stopped)
            throw;
    }
    RemoveQuietly(partial);
    if (!patchPath.empty())
        RemoveQuietly(patchPath);
    return false;
}

}  // namespace vantrel
