#include "common/UpdateServer.h"

#include "BuildSettings.h"

namespace vantrel {

UniqueInternet OpenHttpsSession(const std::wstring& userAgent, DWORD accessType) {
    return UniqueInternet(WinHttpOpen(userAgent.c_str(), accessType, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0));
}

UniqueInternet ConnectToUpdateServer(HINTERNET session) {
    return UniqueInternet(WinHttpConnect(session, settings::kUpdateHost, settings::kUpdatePort, 0));
}

UniqueInternet OpenSecureGetRequest(HINTERNET connection, const std::wstring& objectName) {
    return UniqueInternet(WinHttpOpenRequest(connection, L"GET", objectName.c_str(), nullptr,
                                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                             WINHTTP_FLAG_SECURE));
}

bool RefuseRedirects(HINTERNET request) {
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    return WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
}

bool SendAndReceive(HINTERNET request, const std::wstring& headers) {
    // -1: the length is taken from the terminator.
    return WinHttpSendRequest(request, headers.c_str(), static_cast<DWORD>(-1L),
                              WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
           WinHttpReceiveResponse(request, nullptr);
}

bool QueryStatusCode(HINTERNET request, DWORD& status) {
    DWORD size = sizeof status;
    return WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                               WINHTTP_NO_HEADER_INDEX);
}

HeaderState QueryHeaderText(HINTERNET request, DWORD query, std::wstring& text) {
    text.clear();
    DWORD bytes = 0;
    if (WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                            &bytes, WINHTTP_NO_HEADER_INDEX))
        return HeaderState::present;
    const DWORD error = GetLastError();
    if (error == ERROR_WINHTTP_HEADER_NOT_FOUND)
        return HeaderState::absent;
    if (error != ERROR_INSUFFICIENT_BUFFER)
        return HeaderState::unreadable;
    std::wstring buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, buffer.data(), &bytes,
                             WINHTTP_NO_HEADER_INDEX))
        return HeaderState::unreadable;
    text.assign(buffer.data(), bytes / sizeof(wchar_t));
    return HeaderState::present;
}

}  // namespace vantrel
