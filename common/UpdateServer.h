// The HTTPS exchange with the update server that the installer's photo pack
// client and the updater's download client share: one GET request at a time
// to the build's update server, the certificate checked by the platform, and
// a redirect never followed. Each client keeps its own sentences; these calls
// only report whether the platform call succeeded.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <string>

#include "common/UniqueHandle.h"

namespace vantrel {

// Both clients stream a body through one buffer of this size.
inline constexpr DWORD kDownloadBufferSize = 1024 * 1024;

// A synchronous session without a proxy name or bypass list; empty on failure.
UniqueInternet OpenHttpsSession(const std::wstring& userAgent, DWORD accessType);
// The update server's host and port are build settings; empty on failure.
UniqueInternet ConnectToUpdateServer(HINTERNET session);
// A GET request for the object name ("/" and the path), HTTPS only, default
// HTTP version and accept types, no referrer; empty on failure.
UniqueInternet OpenSecureGetRequest(HINTERNET connection, const std::wstring& objectName);
// A redirect then comes back as its own status: a download never leaves the
// update server.
bool RefuseRedirects(HINTERNET request);
// Sends the request with the extra header lines (each ending in CR LF) and no
// body, then waits for the response headers.
bool SendAndReceive(HINTERNET request, const std::wstring& headers);
bool QueryStatusCode(HINTERNET request, DWORD& status);

enum class HeaderState { present, absent, unreadable };
// A response header as text; empty unless present.
HeaderState QueryHeaderText(HINTERNET request, DWORD query, std::wstring& text);

}  // namespace vantrel
