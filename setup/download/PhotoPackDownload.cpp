#include "setup/download/PhotoPackDownload.h"

#include <memory>

#include "BuildSettings.h"
#include "common/Error.h"
#include "common/Sha256Stream.h"
#include "common/Text.h"
#include "common/UpdateServer.h"
#include "setup/InstallerMessages.h"
#include "setup/download/PackFile.h"
#include "setup/download/StatusReporter.h"

namespace vantrel {

namespace {

constexpr wchar_t kUserAgent[] = L"Vantrel-Compact-Setup/5.97";
// WinHTTP's time-outs, in milliseconds. A server that has not resolved or
// accepted the connection within 15 s is taken as unreachable, so the user is
// told to check the connection instead of waiting on; the short request gets
// 30 s to go out. Each wait for more of the body may last a minute, so that a
// busy link slows a pack of hundreds of MB without failing it; a longer
// silence ends the download, and its partial file stays to be resumed.
constexpr int kResolveTimeout = 15000;
constexpr int kConnectTimeout = 15000;
constexpr int kSendTimeout = 30000;
constexpr int kReceiveTimeout = 60000;
// Progress goes out at most every half second, in milliseconds: often enough
// for the status line to move, seldom enough not to flood the window with
// messages while a fast link delivers many small pieces.
constexpr ULONGLONG kReportInterval = 500;
constexpr std::uint64_t kMebibyte = 1024 * 1024;

constexpr char kConnectionFailed[] =
    "Photo pack connection failed. Check internet and retry installation.";

std::wstring ResponseHeader(HINTERNET request, DWORD query) {
    std::wstring text;
    if (QueryHeaderText(request, query, text) == HeaderState::kUnreadable)
        throw Error("Cannot read photo pack response.");
    return text;
}

std::wstring Decimal(std::uint64_t value) {
    return std::to_wstring(value);
}

// The number the user sees: the first pack is pack 1.
std::uint64_t PackNumber(const PhotoPackEntry& entry) {
    return entry.resourceId - kFirstPhotoPackId + 1;
}

}  // namespace

std::string ReceivePhotoPack(const PhotoPackEntry& entry, HANDLE partial, std::uint64_t received) {
    auto connection = std::make_shared<ServerConnection>();
    connection->session = OpenHttpsSession(kUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY);
    if (!connection->session)
        throw Error(kConnectionFailed);
    if (!WinHttpSetTimeouts(connection->session.get(), kResolveTimeout, kConnectTimeout,
                            kSendTimeout, kReceiveTimeout))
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
