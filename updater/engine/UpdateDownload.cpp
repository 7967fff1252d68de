/*
 * Fetches update files over HTTPS and fills the download cache. DownloadUpdateFile vets its
 * arguments, gets a 200 answer through RequestWithRetries, and only then creates the destination,
 * which ReceiveBody fills while hashing. It returns the digest without judging it, so the
 * comparison is the caller's duty. DownloadChangedFiles does compare: for each planned file it
 * tries the cache, then a patch if allowed, then the downloader it was given, and a download gets
 * its final name only once its digest matches.
 */
#include "updater/engine/UpdateDownload.h"

#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <span>

#include "BuildSettings.h"
#include "common/Paths.h"
#include "common/Sha256Stream.h"
#include "common/Text.h"
#include "common/Error.h"
#include "common/UniqueHandle.h"
#include "common/UpdateServer.h"
#include "protection/VerifiedRelease.h"
#include "updater/rules/ChangePlan.h"
#include "updater/transaction/GuardedFiles.h"
#include "updater/engine/InstalledState.h"
#include "updater/engine/UpdatePatches.h"
#include "updater/transaction/UpdaterMessages.h"
#include "updater/transaction/FolderGuards.h"
#include "updater/transaction/UpdateProgress.h"

namespace vantrel {

namespace {

constexpr char kUnsafePath[] = "Unsafe update download path.";
constexpr char kCannotConnect[] = "Cannot open secure update connection.";
constexpr char kCannotConfigure[] = "Cannot configure secure update download.";
constexpr char kRefused[] =
    "The update has not been published at the official website, or this download was refused. "
    "Existing software is unchanged.";
constexpr char kCannotSave[] =
    "Cannot save downloaded update. Choose a writable installation folder.";
constexpr char kInterrupted[] =
    "Download interrupted. Retry the updater; verified downloaded files will be reused.";
constexpr char kOverLimit[] = "Update download exceeded its signed size limit.";
constexpr char kDiskFull[] = "Not enough free disk space for this update.";
constexpr char kEmptyFile[] = "The update server returned an empty file.";
constexpr char kCannotFinish[] = "Cannot finish saving update download.";
constexpr char kChecksumMismatch[] =
    "Downloaded update checksum did not match. No software files were changed.";

constexpr wchar_t kRetrying[] = L"Update server is temporarily unavailable; retrying...";
constexpr wchar_t kDownloadingOnly[] = L"Downloading only changed file: ";
constexpr wchar_t kAllDownloaded[] = L"All changed files downloaded and verified.";

// Counts the first try too, so there are at most two pauses.
constexpr int kAttempts = 3;
constexpr DWORD kRetryPause = 700;
// Milliseconds for each of resolving, connecting, sending and receiving, not for the download as a
// whole.
constexpr int kTimeout = 15000;
constexpr ULONGLONG kProgressInterval = 300;
constexpr std::uint64_t kMegabyte = 1048576;
constexpr wchar_t kNoCache[] = L"Cache-Control: no-cache\r\n";

void Report(const ProgressCallback& progress, const std::wstring& text) {
    if (progress)
        progress(text);
}

// Cancelling is an exception like any failure, so DownloadUpdateFile ends without returning a
// digest.
void StopIfCancelled(const CancelQuery& cancelled) {
    if (cancelled && cancelled())
        throw Error(kUpdateCancelled);
}

// Only the shapes the update server publishes: nothing the manifest or
// a caller says can make the updater ask for anything else.
bool IsUpdateDownloadPath(std::string_view path) {
    if (path == LatestManifestUrlPath() || path == LatestSignatureUrlPath() ||
        path == PatchIndexUrlPath() || path == PatchIndexSignatureUrlPath())
        return true;
    // An empty digest gives the bare prefix. What follows it must be a digest and nothing else,
    // which leaves no room for a further slash, a dot segment or a query.
    const std::string objects = ObjectUrlPath("");
    return path.starts_with(objects) && IsSha256Hex(path.substr(objects.size()));
}

std::wstring UserAgent() {
    return L"VantrelUpdater/" + Utf8ToWide(settings::kVersion, kUpdaterText);
}

std::string Unavailable() {
    return std::string(
               "Update server is unavailable. Existing software still works. Try later or "
               "contact ") +
           settings::kSupportPhone + ".";
}

// "Too many requests" and the server's own failures pass; any other answer
// would be the same on a second try.
constexpr DWORD kTooManyRequests = 429;
constexpr DWORD kFirstServerError = 500;

// A 503 is tried again, while a 404 is final.
bool IsWorthRetrying(DWORD status) {
    return status == kTooManyRequests || status >= kFirstServerError;
}

// Up to three attempts; returns the request that got an answer worth reading.
ServerRequest RequestWithRetries(const std::shared_ptr<const ServerConnection>& connection,
                                 const std::wstring& objectName, const CancelQuery& cancelled,
                                 const ProgressCallback& progress) {
    // The loop needs no condition: each pass returns, throws or pauses, and the last attempt
    // throws before it could pause.
    for (int attempt = 1;; ++attempt) {
        StopIfCancelled(cancelled);
        ServerRequest request(connection, objectName);
        if (!request)
            throw Error(kCannotConnect);
        // Must come before the request is sent: a redirect that was followed would lead to an
        // address that IsUpdateDownloadPath never saw.
        if (!RefuseRedirects(request.get()))
            throw Error(kCannotConfigure);
        DWORD status = 0;
        // The status is looked at only when sending and reading it both worked; a transport
        // failure falls through to the retry. Since redirects are not followed, a 302 ends here as
        // a refusal, just as a 404 does.
        if (request.SendAndReceive(kNoCache) && QueryStatusCode(request.get(), status) &&
            !IsWorthRetrying(status)) {
            if (status != HTTP_STATUS_OK)
                throw Error(kRefused);
            return request;
        }
        if (attempt == kAttempts)
            throw Error(Unavailable());
        Report(progress, kRetrying);
        // A cancel during the pause is noticed at the top of the next attempt, up to 700 ms later.
        Sleep(kRetryPause);
    }
}

// Both figures are rounded down: 1,500,000 of 3,000,000 bytes reads as 1 / 2 MB, and a file below
// one megabyte shows 0 / 0. The limit stands in for the full size.
std::wstring DownloadingText(std::uint64_t total, std::uint64_t limit) {
    return L"Downloading: " + std::to_wstring(total / kMegabyte) + L" / " +
           std::to_wstring(limit / kMegabyte) + L" MB";
}

// Streams the body into the open destination, never writing a byte past the
// limit, and hashes each piece once written while the next one arrives.
void ReceiveBody(ServerRequest& request, HANDLE destination, std::uint64_t limit,
                 const CancelQuery& cancelled, const ProgressCallback& progress,
                 Sha256Stream& digest) {
    std::uint64_t total = 0;
    ULONGLONG reported = GetTickCount64();
    const BodyReceiver receiver{
        [&] { StopIfCancelled(cancelled); },
        [&](std::span<const std::uint8_t> piece) {
            // Counted before writing, which is what keeps the file within the limit: with a limit
            // of 1000 and 900 bytes written, a piece of 200 makes 1100 and throws, and the file
            // stays at 900.
            total += piece.size();
            if (total > limit)
                throw Error(kOverLimit);
            const DWORD count = static_cast<DWORD>(piece.size());
            DWORD written = 0;
            // WriteFile can succeed with fewer bytes than asked for, so a short write counts as a
            // failure too.
            if (!WriteFile(destination, piece.data(), count, &written, nullptr) || written != count)
                throw Error(kDiskFull);
            const ULONGLONG now = GetTickCount64();
            // Keeps reports more than 300 ms apart, so a body that arrives quickly may produce
            // none.
            if (now - reported > kProgressInterval) {
                Report(progress, DownloadingText(total, limit));
                reported = now;
            }
        },
        kInterrupted};
    request.ReceiveBody(digest, receiver);
    // A body that ends before its announced length was cut off, whatever the
    // last read said (Wine reports an ordinary end).
    std::wstring length;
    // Compared as text, so an announced 5000 against 4096 received bytes throws. An answer without
    // the header skips the test. It runs before the test for an empty body, so that a body cut off
    // at its first byte is reported as interrupted.
    if (QueryHeaderText(request.get(), WINHTTP_QUERY_CONTENT_LENGTH, length) ==
            HeaderState::kPresent &&
        length != std::to_wstring(total))
        throw Error(kInterrupted);
    if (total == 0)
        throw Error(kEmptyFile);
}

}  // namespace

std::string DownloadUpdateFile(std::string_view urlPath, const std::wstring& destination,
                               std::uint64_t limit, const CancelQuery& cancelled,
                               const ProgressCallback& progress) {
    // Both the path and the destination are checked before a session is opened, so a bad argument
    // causes no network traffic.
    if (!IsUpdateDownloadPath(urlPath))
        throw Error(kUnsafePath);
    CheckUpdateFilePath(destination, true);

    // One session and connection serve all the attempts; each attempt opens only a new request.
    auto connection = std::make_shared<ServerConnection>();
    connection->session = OpenHttpsSession(UserAgent(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY);
    if (!connection->session)
        throw Error(kCannotConnect);
    // Failing to set them leaves the platform's own time-outs, which still end
    // a dead connection.
    WinHttpSetTimeouts(connection->session.get(), kTimeout, kTimeout, kTimeout, kTimeout);
    connection->connection = ConnectToUpdateServer(connection->session.get());
    if (!connection->connection)
        throw Error(kCannotConnect);
    const std::wstring objectName = L"/" + Utf8ToWide(urlPath, kUpdaterText);
    ServerRequest request = RequestWithRetries(connection, objectName, cancelled, progress);

    // Opened only now, so that a refused request leaves an existing file alone.
    UniqueFile file = CreateUpdateFile(destination, CREATE_ALWAYS);
    if (!file)
        throw Error(kCannotSave);
    Sha256Stream digest(vantrelprotection::kSoftwareFileDigest);
    ReceiveBody(request, file.get(), limit, cancelled, progress, digest);
    // On disk before the caller may rename it into place: a power cut must not
    // leave a verified name over zeros.
    const bool flushed = FlushFileBuffers(file.get());
    // Closed by hand because a destructor could not report the failure. The release keeps the
    // handle from being closed twice, and the close stands first in the condition so that it also
    // happens after a failed flush.
    if (!CloseHandle(file.release()) || !flushed)
        throw Error(kCannotFinish);
    return digest.Finish();
}

void DownloadChangedFiles(const std::wstring& installationFolder, const std::wstring& cacheFolder,
                          const UpdateManifest& manifest, const ObjectDownloader& downloadObject,
                          const ProgressCallback& progress, bool tryPatches) {
    CheckRegularFolders(installationFolder);
    // Held until the function returns, so through the planning, the patching and every rename.
    const HeldFolder heldCache = CreateAndHoldFolder(cacheFolder);
    // PlanChangedFiles calls its progress without testing it, so an empty one is replaced by a
    // function that does nothing.
    const ProgressCallback planProgress =
        progress ? progress : ProgressCallback([](const std::wstring&) {});
    const ChangePlan plan = PlanChangedFiles(installationFolder, manifest, planProgress);
    UpdatePatches patches(installationFolder, cacheFolder, manifest, plan, downloadObject,
                          progress);

    for (const std::string& name : plan) {
        const UpdateFile& entry = manifest.files.at(name);
        const std::wstring digest = Utf8ToWide(entry.digest, kUpdaterText);
        const std::wstring cached = JoinPath(cacheFolder, digest);
        // The cache comes first because a hit needs no download. Objects are named by digest, so
        // two planned files with the same content are fetched once: the second finds the first
        // one's object. When Rebuild returns true the loop moves on without looking at the cached
        // file again.
        if (UpdateFileMatches(cached, entry) || (tryPatches && patches.Rebuild(name, entry)))
            continue;
        Report(progress, kDownloadingOnly + Utf8ToWide(name, kUpdaterText));
        // The body arrives under another name, so an interrupted download never stands under a
        // digest.
        const std::wstring partial = cached + L".partial";
        CheckUpdateFilePath(partial, true);
        // The bytes were hashed as they were written; equal digests mean
        // equal sizes, so the object is not read again.
        if (downloadObject(ObjectUrlPath(entry.digest), partial, entry.size) != entry.digest)
            throw Error(kChecksumMismatch);
        // Reached only after the digests agreed. Files renamed earlier stay in the cache when a
        // later one throws, and the next run skips them.
        ReplaceUpdateFile(partial, cached);
    }
    // Also reported when the plan was empty or the cache already held everything.
    Report(progress, kAllDownloaded);
}

}  // namespace vantrel
