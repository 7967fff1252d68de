#include "setup/download/PhotoPackCache.h"

#include <filesystem>

#include "common/Digest.h"
#include "common/Error.h"
#include "common/FileSystemError.h"
#include "common/LocalAppData.h"
#include "common/Paths.h"
#include "common/RelativeFiles.h"
#include "common/Text.h"
#include "setup/InstallerMessages.h"
#include "setup/download/PhotoPackDownload.h"
#include "setup/download/StatusReporter.h"

namespace vantrel {

namespace {

constexpr char kCacheBusy[] =
    "Cannot write the photo pack cache. Close other installers and retry.";

std::wstring DefaultCacheFolder() {
    const std::optional<std::wstring> localAppData = LocalAppDataFolder();
    if (!localAppData)
        throw Error("Cannot locate Windows user folder.");
    return JoinPath(JoinPath(*localAppData, L"Vantrel Setup Cache"), L"photo-packs");
}

// A drive path must name its root ("C:\cache"); "C:cache" and "\cache" depend
// on the current drive and folder, which the user never sees.
bool IsCompletePath(const std::wstring& folder) {
    if (folder.size() >= 3 && iswalpha(folder[0]) && folder[1] == L':' &&
        (folder[2] == L'\\' || folder[2] == L'/'))
        return true;
    const std::wstring rootName = std::filesystem::path(folder).root_name().wstring();
    const bool driveOnly = rootName.size() == 2 && rootName[1] == L':';
    return !rootName.empty() && !driveOnly;
}

void RefuseLinkedCacheFolder(const std::wstring& folder) {
    UniqueFile status(
        CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!status) {
        const DWORD error = GetLastError();
        if (!IsAbsentError(error))
            throw FileSystemError("symlink_status", error, folder);
    } else {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!GetFileInformationByHandleEx(status.get(), FileAttributeTagInfo, &tag, sizeof tag))
            throw FileSystemError("symlink_status", GetLastError(), folder);
        if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
            tag.ReparseTag == IO_REPARSE_TAG_SYMLINK)
            throw Error("The photo pack cache must be a regular folder.");
    }
    // Junctions, mount points and any link the query above did not show.
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        throw Error("Photo pack cache cannot be a linked folder.");
}

}  // namespace

ChosenPack FetchIntoCache(const PhotoPackEntry& entry, const std::wstring& cacheFolder) {
    const std::wstring cache = cacheFolder.empty() ? DefaultCacheFolder() : cacheFolder;
    if (!IsCompletePath(cache))
        throw Error("Choose a complete photo pack cache path.");
    CreateFolderTree(cache);
    RefuseLinkedCacheFolder(cache);

    const std::wstring final = JoinPath(cache, Utf8ToWide(entry.expectedDigest, kInstallerText));
    if (CheckedPack pack = CheckPack(final, entry); Matches(pack, entry))
        return Chosen(final, std::move(pack));
    ReportStatus(PhotoPackPreparingText(entry));

    const std::wstring partialPath = final + L".part";
    // No sharing: two installers must never append to the same partial file.
    UniqueFile partial(CreateFileW(partialPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_ALWAYS,
                                   FILE_FLAG_OPEN_REPARSE_POINT | FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!partial || !IsRegularFile(partial.get()))
        throw Error(kCacheBusy);
    LARGE_INTEGER partialSize;
    if (!GetFileSizeEx(partial.get(), &partialSize))
        throw Error("Cannot inspect partial photo pack.");
    std::uint64_t received = static_cast<std::uint64_t>(partialSize.QuadPart);
    if (partialSize.QuadPart < 0 || received > entry.size) {
        if (!TruncateToEmpty(partial.get()))
            throw Error("Cannot restart photo pack download.");
        received = 0;
    }
    // The digest of the whole partial file from its first byte: what was kept
    // from an earlier run is trusted no more than what just arrived. Nobody
    // else can open the file while this handle holds it, so the digest taken
    // here or during the download is the file's at the check below.
    std::string digest;
    if (received == entry.size) {
        digest = Sha256FileHex(partial.get(), kPhotoPackDigest);
        if (digest != entry.expectedDigest) {
            if (!TruncateToEmpty(partial.get()))
                throw Error("Cannot restart damaged photo pack.");
            received = 0;
        }
    }
    if (received != entry.size)
        digest = ReceivePhotoPack(entry, partial.get(), received);

    if (!FlushFileBuffers(partial.get()))
        throw Error("Cannot finish photo pack download.");
    if (digest != entry.expectedDigest)
        throw Error(
            "Photo pack checksum failed. Retry installation; no software files were installed.");
    partial.reset();
    if (!MoveFileExW(partialPath.c_str(), final.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw Error("Cannot finalise photo pack cache. Close other installers and retry.");
    return {final, UniqueFile(), std::string()};
}

std::wstring DownloadPhotoPack(const PhotoPackEntry& entry, const std::wstring& cacheFolder) {
    return FetchIntoCache(entry, cacheFolder).path;
}

}  // namespace vantrel
