#include "setup/download/PhotoPacks.h"

#include <filesystem>
#include <limits>

#include "BuildSettings.h"
#include "common/Digest.h"
#include "common/Error.h"
#include "common/FileSystemError.h"
#include "common/LocalAppData.h"
#include "common/Paths.h"
#include "common/Sha256Stream.h"
#include "common/Text.h"
#include "common/UpdateServer.h"
#include "setup/InstallerMessages.h"
#include "setup/download/StatusReporter.h"

namespace vantrel {

namespace {

constexpr wchar_t kUserAgent[] = L"Vantrel-Compact-Setup/5.97";
constexpr ULONGLONG kReportInterval = 500;
constexpr std::uint64_t kMebibyte = 1024 * 1024;

constexpr char kConnectionFailed[] =
    "Photo pack connection failed. Check internet and retry installation.";
constexpr char kCacheBusy[] =
    "Cannot write the photo pack cache. Close other installers and retry.";

// FILE_FLAG_OPEN_REPARSE_POINT makes a link show itself instead of its target,
// so the attribute check below can refuse it.
UniqueFile OpenPackForReading(const std::wstring& path) {
    return UniqueFile(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

bool IsRegularFile(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file, &information))
        return false;
    return (information.dwFileAttributes &
            (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

bool ReadFileSize(HANDLE file, std::uint64_t& size) {
    LARGE_INTEGER value;
    if (!GetFileSizeEx(file, &value) || value.QuadPart < 0)
        return false;
    size = static_cast<std::uint64_t>(value.QuadPart);
    return true;
}

bool SeekTo(HANDLE file, std::uint64_t offset) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) != FALSE;
}

bool TruncateToEmpty(HANDLE file) {
    return SeekTo(file, 0) && SetEndOfFile(file);
}

// Same volume and file index: one file under two names, not two equal files.
bool IsFileAt(HANDLE open, const std::wstring& path) {
    UniqueFile other(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION first, second;
    return other && GetFileInformationByHandle(open, &first) &&
           GetFileInformationByHandle(other.get(), &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace

CheckedPack CheckPack(const std::wstring& path, const PhotoPackEntry& entry) {
    CheckedPack pack;
    pack.path = path;
    pack.file = OpenPackForReading(path);
    if (!pack.file || !IsRegularFile(pack.file.get())) {
        pack.file.reset();
        return pack;
    }
    std::uint64_t size = 0;
    pack.sizeMatches = ReadFileSize(pack.file.get(), size) && size == entry.size;
    if (pack.sizeMatches)
        pack.digest = Sha256FileHex(pack.file.get(), kPhotoPackDigest);
    return pack;
}

namespace {

bool Matches(const CheckedPack& pack, const PhotoPackEntry& entry) {
    return pack.file && pack.sizeMatches && pack.digest == entry.expectedDigest;
}

// A verified pack, and the path it was opened at.
struct ChosenPack {
    std::wstring path;
    UniqueFile file;  // empty when the pack must be opened and hashed afresh
    std::string digest;
};

ChosenPack Chosen(std::wstring path, CheckedPack pack) {
    return {std::move(path), std::move(pack.file), std::move(pack.digest)};
}

PhotoPackMapping MapCheckedPack(UniqueFile file, std::string digest, const PhotoPackEntry& entry) {
    // A view is addressed with a 32-bit size; no pack may come near 4 GiB.
    if (entry.size > std::numeric_limits<std::uint32_t>::max())
        throw Error("Photo pack does not match the signed release.");
    PhotoPackMapping pack;
    pack.file = std::move(file);
    pack.digest = std::move(digest);
    pack.mapped =
        MapReadOnly(pack.file.get(), {"Cannot map the photo pack.", "Cannot read photo pack."});
    pack.size = static_cast<std::uint32_t>(entry.size);
    return pack;
}

ChosenPack FetchIntoCache(const PhotoPackEntry& entry, const std::wstring& cacheFolder);

const PhotoPackEntry* FindEntry(std::span<const PhotoPackEntry> table, std::uint32_t resourceId) {
    for (const PhotoPackEntry& entry : table)
        if (entry.resourceId == resourceId)
            return &entry;
    return nullptr;
}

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

std::wstring ResponseHeader(HINTERNET request, DWORD query) {
    std::wstring text;
    if (QueryHeaderText(request, query, text) == HeaderState::unreadable)
        throw Error("Cannot read photo pack response.");
    return text;
}

std::wstring Decimal(std::uint64_t value) {
    return std::to_wstring(value);
}

std::uint64_t PackNumber(const PhotoPackEntry& entry) {
    return entry.resourceId - 372;
}

// The HTTPS exchange with the update server: after it returns, the partial
// file holds the whole pack (as far as the server sent it), at its signed
// size, and the result is the SHA-256 of the whole file, hashed while the
// bytes arrived (those kept from an earlier run first).
std::string ReceivePhotoPack(const PhotoPackEntry& entry, HANDLE partial, std::uint64_t received) {
    auto connection = std::make_shared<ServerConnection>();
    connection->session = OpenHttpsSession(kUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY);
    if (!connection->session)
        throw Error(kConnectionFailed);
    if (!WinHttpSetTimeouts(connection->session.get(), 15000, 15000, 30000, 60000))
        throw Error("Cannot initialise photo pack timeouts.");
    connection->connection = ConnectToUpdateServer(connection->session.get());
    if (!connection->connection)
        throw Error(kConnectionFailed);
    const std::wstring object = L"/objects/" + Utf8ToWide(entry.expectedDigest, kInstallerText);
    ServerRequest request(std::move(connection), object);
    if (!request)
        throw Error(kConnectionFailed);
    // A redirect could lead anywhere; the pack is only ever fetched from the
    // update server itself.
    if (!RefuseRedirects(request.get()))
        throw Error("Cannot secure photo pack connection.");

    std::wstring headers = L"Accept-Encoding: identity\r\n";
    if (received > 0)
        headers += L"Range: bytes=" + Decimal(received) + L"-\r\n";
    if (!request.SendAndReceive(headers))
        throw Error(
            "Photo pack download interrupted. "
            "Check internet, then retry; partial downloads are retained.");

    DWORD status = 0;
    if (!QueryStatusCode(request.get(), status))
        throw Error("Cannot read photo pack HTTP status.");
    if (status == HTTP_STATUS_OK) {
        if (received > 0) {
            if (!TruncateToEmpty(partial))
                throw Error("Cannot restart complete photo pack response.");
            received = 0;
        }
    } else if (status == HTTP_STATUS_PARTIAL_CONTENT) {
        const std::wstring expectedRange = L"bytes " + Decimal(received) + L"-" +
                                           Decimal(entry.size - 1) + L"/" + Decimal(entry.size);
        if (ResponseHeader(request.get(), WINHTTP_QUERY_CONTENT_RANGE) != expectedRange)
            throw Error(
                "The download website returned an unexpected photo pack range. "
                "Retry installation.");
    } else {
        throw Error(
            "Photo pack unavailable on the download website. "
            "Existing software was not changed. Contact Vantrel support.");
    }
    const std::wstring length = ResponseHeader(request.get(), WINHTTP_QUERY_CONTENT_LENGTH);
    if (!length.empty() && length != Decimal(entry.size - received))
        throw Error("Photo pack download size does not match the signed release.");

    Sha256Stream digest(kPhotoPackDigest);
    digest.AddFile(partial, received);
    if (!SeekTo(partial, received))
        throw Error("Cannot continue photo pack download.");
    ULONGLONG nextReport = 0;
    const BodyReceiver receiver{
        nullptr,
        [&](std::span<const std::uint8_t> piece) {
            if (piece.size() > entry.size - received)
                throw Error("Photo pack response exceeded its signed size.");
            const DWORD count = static_cast<DWORD>(piece.size());
            DWORD written = 0;
            if (!WriteFile(partial, piece.data(), count, &written, nullptr) || written != count)
                throw Error("Cannot save photo pack. Check free disk space and retry.");
            received += count;
            const ULONGLONG now = GetTickCount64();
            if (now >= nextReport) {
                ReportStatus(PhotoPackProgressText(entry, received));
                nextReport = now + kReportInterval;
            }
        },
        "Photo pack download interrupted. Retry installation to continue the partial download."};
    // Each piece goes to the hashing thread once written, and the next one is
    // received meanwhile.
    request.ReceiveBody(digest, receiver);
    if (received != entry.size)
        throw Error("Photo pack download was incomplete. Retry installation to resume.");
    return digest.Finish();
}

// The file a pack is taken from, the first of: the exact file the elevated
// command line names; the user's folder of packs, then the only source; a
// valid copy already in the target folder; the download cache.
ChosenPack ChoosePhotoPackFile(const PhotoPackEntry& entry, const std::wstring& inTarget,
                               const PhotoPackSources& sources, CheckedPack* early) {
    // A check made ahead of time of the same path stands for this one when it
    // opened the file: its handle has kept the file unchanged since. A file
    // it could not open is looked for again now, in its turn.
    const auto check = [&](const std::wstring& path) {
        if (early && early->file && early->path == path)
            return std::move(*early);
        return CheckPack(path, entry);
    };
    if (const auto elevated = sources.elevatedPhotoPackPaths.find(entry.resourceId);
        elevated != sources.elevatedPhotoPackPaths.end()) {
        CheckedPack pack = check(elevated->second);
        if (!Matches(pack, entry))
            throw Error("Elevated photo pack is missing or damaged.");
        return Chosen(elevated->second, std::move(pack));
    }
    if (!sources.localPhotoPackFolder.empty()) {
        const std::wstring local = JoinPath(sources.localPhotoPackFolder, entry.fileName);
        CheckedPack pack = check(local);
        if (!Matches(pack, entry))
            throw Error("The supplied offline photo pack is missing or damaged.");
        return Chosen(local, std::move(pack));
    }
    if (!inTarget.empty()) {
        CheckedPack pack = check(inTarget);
        if (Matches(pack, entry))
            return Chosen(inTarget, std::move(pack));
    }
    return FetchIntoCache(entry, sources.cacheFolder);
}

}  // namespace

bool VerifyPhotoPackFile(const std::wstring& path, const PhotoPackEntry& entry) {
    return Matches(CheckPack(path, entry), entry);
}

PhotoPackMapping OpenPhotoPack(const std::wstring& path, const PhotoPackEntry& entry) {
    UniqueFile file = OpenPackForReading(path);
    if (!file || !IsRegularFile(file.get()))
        throw Error("Cannot open a regular full-quality photo pack.");
    std::uint64_t size = 0;
    std::string digest;
    if (!ReadFileSize(file.get(), size) || size != entry.size ||
        (digest = Sha256FileHex(file.get(), kPhotoPackDigest)) != entry.expectedDigest)
        throw Error("Photo pack does not match the signed release.");
    return MapCheckedPack(std::move(file), std::move(digest), entry);
}

std::wstring FirstLocalCandidate(const PhotoPackEntry& entry, const PhotoPackSources& sources) {
    if (const auto elevated = sources.elevatedPhotoPackPaths.find(entry.resourceId);
        elevated != sources.elevatedPhotoPackPaths.end())
        return elevated->second;
    if (!sources.localPhotoPackFolder.empty())
        return JoinPath(sources.localPhotoPackFolder, entry.fileName);
    if (!sources.targetFolder.empty())
        return JoinPath(sources.targetFolder, entry.fileName);
    return std::wstring();
}

PhotoPackMapping& MapPhotoPack(std::span<const PhotoPackEntry> table, std::uint32_t resourceId,
                               PhotoPackSources& sources, PhotoPackMappings& mappings,
                               CheckedPack* early) {
    const PhotoPackEntry* entry = FindEntry(table, resourceId);
    if (!entry)
        throw Error("Unknown photo pack identifier.");
    const std::wstring inTarget = sources.targetFolder.empty()
                                      ? std::wstring()
                                      : JoinPath(sources.targetFolder, entry->fileName);
    auto open = mappings.find(resourceId);
    if (open == mappings.end()) {
        ChosenPack chosen = ChoosePhotoPackFile(*entry, inTarget, sources, early);
        sources.chosenPhotoPackPaths[resourceId] = chosen.path;
        // A pack verified through a handle that is still open cannot have
        // changed since, so it is mapped from that handle without a second
        // pass; only a file that left our hands (a finished download) is
        // opened and hashed again.
        PhotoPackMapping pack =
            chosen.file ? MapCheckedPack(std::move(chosen.file), std::move(chosen.digest), *entry)
                        : OpenPhotoPack(chosen.path, *entry);
        open = mappings.emplace(resourceId, std::move(pack)).first;
    }
    // The pack stays open for the process, and a later installation may name
    // another folder: it is in place only while the file it is read from is
    // the target's own. That file cannot change while open, so it needs no
    // second verification.
    if (!inTarget.empty() && IsFileAt(open->second.file.get(), inTarget))
        sources.photoPacksInPlace.insert(resourceId);
    else
        sources.photoPacksInPlace.erase(resourceId);
    return open->second;
}

std::wstring DownloadPhotoPack(const PhotoPackEntry& entry, const std::wstring& cacheFolder) {
    return FetchIntoCache(entry, cacheFolder).path;
}

namespace {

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

}  // namespace

std::wstring PhotoPackPreparingText(const PhotoPackEntry& entry) {
    return L"Preparing full-quality photo pack " + Decimal(PackNumber(entry)) +
           L" / 6. Internet is needed only for installation.";
}

std::wstring PhotoPackProgressText(const PhotoPackEntry& entry, std::uint64_t received) {
    return L"Downloading photo pack " + Decimal(PackNumber(entry)) + L" / 6: " +
           Decimal(received / kMebibyte) + L" / " + Decimal(entry.size / kMebibyte) +
           L" MB. Original 8K quality retained.";
}

}  // namespace vantrel
