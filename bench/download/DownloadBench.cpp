// download-bench SIZE DIGEST CACHE_FOLDER
// Downloads one photo pack of SIZE bytes and digest DIGEST from the update
// server into fresh folders under CACHE_FOLDER, next to its two floors in the
// same run: a bare WinHTTP read loop over the same object from the same
// server, and a bare CNG hash of the same bytes. Rounds alternate the three
// so that none gains from a warmer cache. The last line is the download's
// time over the longer floor.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "BuildSettings.h"
#include "bench/BareLoops.h"
#include "common/Digest.h"
#include "common/Error.h"
#include "common/Text.h"
#include "common/UniqueHandle.h"
#include "setup/download/PhotoPacks.h"

namespace {

vantrel::PhotoPackEntry benchPack{373, L"vantrel-photo-230.dll", 0, ""};
std::string benchDigest;
constexpr int kRounds = 2;

// User and kernel time of this process so far: against the wall clock it
// shows whether the hashing thread ran beside the receiving one.
double CpuSeconds() {
    FILETIME creation, exit, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user);
    const auto seconds = [](FILETIME time) {
        return static_cast<double>(static_cast<std::uint64_t>(time.dwHighDateTime) << 32 |
                                   time.dwLowDateTime) /
               1e7;
    };
    return seconds(kernel) + seconds(user);
}

double Seconds(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

vantrel::UniqueFile OpenForHashing(const std::wstring& path) {
    return vantrel::UniqueFile(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: download-bench SIZE DIGEST CACHE_FOLDER\n");
        return 2;
    }
    try {
        benchPack.size = std::stoull(argv[1]);
        benchDigest = vantrel::WideToUtf8(argv[2]);
        benchPack.expectedDigest = benchDigest;
        const std::wstring object = L"/objects/" + std::wstring(argv[2]);

        double transfer = 0, hash = 0, download = 0, downloadCpu = 0;
        for (int round = 0; round < kRounds; ++round) {
            std::uint64_t received = 0;
            transfer += Seconds([&] {
                received = vantrelbench::BareTransfer(vantrel::settings::kUpdateHost,
                                                      vantrel::settings::kUpdatePort, object);
            });
            if (received != benchPack.size) {
                std::fprintf(stderr, "the bare read loop received %llu bytes\n",
                             static_cast<unsigned long long>(received));
                return 1;
            }
            std::wstring path;
            const std::wstring cache = std::wstring(argv[3]) + L"\\round-" + std::to_wstring(round);
            const double cpuBefore = CpuSeconds();
            download += Seconds([&] { path = vantrel::DownloadPhotoPack(benchPack, cache); });
            downloadCpu += CpuSeconds() - cpuBefore;
            hash += Seconds([&] { vantrelbench::BareHashLoop(OpenForHashing(path).get()); });
            if (vantrel::Sha256FileHex(OpenForHashing(path).get(), vantrel::kPhotoPackDigest) !=
                benchDigest) {
                std::fprintf(stderr, "the downloaded pack does not verify\n");
                return 1;
            }
            DeleteFileW(path.c_str());
        }
        transfer /= kRounds;
        hash /= kRounds;
        const double mebibytes = static_cast<double>(benchPack.size) / (1024.0 * 1024.0);
        const auto line = [&](const char* what, double seconds) {
            std::printf("%-28s %6.2f s  %7.1f MiB/s\n", what, seconds, mebibytes / seconds);
        };
        line("bare WinHTTP read loop", transfer);
        line("bare CNG hash", hash);
        download /= kRounds;
        line("DownloadPhotoPack", download);
        std::printf("  its process CPU time %.2f s (%.0f %% of one processor)\n",
                    downloadCpu / kRounds, downloadCpu / kRounds / download * 100);
        std::printf("ratio %.2f\n", download / std::max(transfer, hash));
        return 0;
    } catch (const vantrel::Error& error) {
        std::fprintf(stderr, "download failed: %s\n", error.what());
        return 1;
    }
}
