// The HTTPS exchange with the update server that the installer's photo pack
// client and the updater's download client share: one GET request at a time
// to the build's update server, the certificate checked by the platform, a
// redirect never followed, and a body received under one progress rule. Each
// client keeps its own sentences: these calls report whether the platform
// call succeeded, or throw the sentence the client passed in.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "common/Sha256Stream.h"
#include "common/UniqueHandle.h"

namespace vantrel {

// Both clients stream a body through one buffer of this size.
inline constexpr DWORD kDownloadBufferSize = 1024 * 1024;

// The least progress a request must make. The platform's time-outs only bound
// each wait for the next bytes, so a server that sends a byte now and then
// would keep a download going for hours; this bounds what a whole window of
// time brings. The response headers count no bytes: they must be complete
// within the first window. Then every window must bring that many bytes of
// the body, unless the body ends in it.
struct ProgressRule {
    std::uint64_t bytes;
    DWORD milliseconds;
};
inline constexpr ProgressRule kProgressRule{64 * 1024, 30000};
// Tests shorten the window to see the rule act in seconds; null restores
// kProgressRule.
void SetProgressRuleForTesting(const ProgressRule* rule);

// A synchronous session without a proxy name or bypass list; empty on failure.
UniqueInternet OpenHttpsSession(const std::wstring& userAgent, DWORD accessType);
// The update server's host and port are build settings; empty on failure.
UniqueInternet ConnectToUpdateServer(HINTERNET session);

// The session and the connection that requests are opened on. Shared: a
// request that a client gave up while the platform still waits on the
// server keeps them open until that wait ends.
struct ServerConnection {
    UniqueInternet session;
    UniqueInternet connection;
};

// How a client takes a body: each piece goes to accept before it is hashed.
// Both callbacks run on the request's own thread while the caller waits, one
// at a time.
struct BodyReceiver {
    // Asked before every read; may be empty. Throws to stop (a stop request).
    std::function<void()> beforeRead;
    // Throws the client's own sentences (size limits, a failed write).
    std::function<void(std::span<const std::uint8_t>)> accept;
    // The client's sentence for a read that failed or a body too slow for the
    // progress rule.
    const char* interrupted;
};

// What a request shares with the thread that waits on the server for it.
struct ServerExchange;

// One GET request for the object name ("/" and the path), HTTPS only,
// default HTTP version and accept types, no referrer. The calls that wait on
// the server run on a thread of their own while the caller keeps the
// progress rule; a request given up under the rule is left to that thread,
// which closes it when the platform returns, and can no longer be used.
class ServerRequest {
  public:
    // Empty (false) when the platform refuses to open the request.
    ServerRequest(std::shared_ptr<const ServerConnection> connection,
                  const std::wstring& objectName);
    ServerRequest(ServerRequest&&) noexcept = default;
    ServerRequest& operator=(ServerRequest&&) noexcept = default;
    ~ServerRequest();

    explicit operator bool() const { return get() != nullptr; }
    // Null once the request was given up.
    HINTERNET get() const;

    // Sends the request with the extra header lines (each ending in CR LF)
    // and no body, then waits for the response headers. False when either
    // call fails or the headers are not complete within the rule's window.
    bool SendAndReceive(const std::wstring& headers);

    // Receives the body into the digest's buffers, handing every piece to
    // the receiver, until the server says the body has ended; returns the
    // bytes received. A failed read or a body too slow for the rule throws
    // the receiver's sentence.
    std::uint64_t ReceiveBody(Sha256Stream& digest, const BodyReceiver& receiver);

  private:
    std::shared_ptr<ServerExchange> exchange_;
};

// A redirect then comes back as its own status: a download never leaves the
// update server.
bool RefuseRedirects(HINTERNET request);
bool QueryStatusCode(HINTERNET request, DWORD& status);

enum class HeaderState { kPresent, kAbsent, kUnreadable };
// A response header as text; empty unless present.
HeaderState QueryHeaderText(HINTERNET request, DWORD query, std::wstring& text);

}  // namespace vantrel
