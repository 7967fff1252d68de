// The floors our code is measured against: a bare CNG SHA-256 loop over a
// file and a bare WinHTTP read loop over an object, each doing nothing else.
// Return codes are ignored on purpose; the benchmarks verify their results
// elsewhere.
#pragma once

#include <windows.h>
#include <bcrypt.h>
#include <winhttp.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/UniqueHandle.h"

namespace vantrelbench {

constexpr DWORD kPiece = 1024 * 1024;

inline void BareHashLoop(HANDLE file) {
    vantrel::UniqueAlgorithm algorithm;
    vantrel::UniqueHash hash;
    BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    BCryptCreateHash(algorithm.get(), hash.put(), nullptr, 0, nullptr, 0, 0);
    auto buffer = std::make_unique<unsigned char[]>(kPiece);
    DWORD read = 0;
    while (ReadFile(file, buffer.get(), kPiece, &read, nullptr) && read > 0)
        BCryptHashData(hash.get(), buffer.get(), read, 0);
    unsigned char digest[32];
    BCryptFinishHash(hash.get(), digest, sizeof digest, 0);
}

// GET https://host:port/path into one buffer, discarding it; the byte count.
inline std::uint64_t BareTransfer(const wchar_t* host, INTERNET_PORT port,
                                  const std::wstring& path) {
    vantrel::UniqueInternet root(WinHttpOpen(L"bench", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    vantrel::UniqueInternet connection(WinHttpConnect(root.get(), host, port, 0));
    vantrel::UniqueInternet request(
        WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr))
        return 0;
    auto buffer = std::make_unique<unsigned char[]>(kPiece);
    std::uint64_t total = 0;
    DWORD count = 0;
    while (WinHttpReadData(request.get(), buffer.get(), kPiece, &count) && count > 0)
        total += count;
    return total;
}

}  // namespace vantrelbench
