// update-bench run INSTALLATION CACHE
//   A check run and then an installation run of the update the server
//   offers, as the updater window starts them; prints how long each took
//   (the installation run split at the end of its downloads) and their last
//   status texts.
// update-bench hash FILE...
//   A bare CNG loop over the files, one after another: the time hashing
//   alone takes for those bytes.
#include <windows.h>
#include <bcrypt.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/BareLoops.h"
#include "common/Text.h"
#include "common/UniqueHandle.h"
#include "updater/engine/UpdateDownload.h"
#include "updater/engine/UpdateRun.h"

using namespace vantrel;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Timed {
    UpdateRunResult result;
    std::wstring lastStatus;
    double seconds = 0;
    double firstDownload = 0;  // when the first "Downloading only changed file: " arrived
    double downloadsDone = 0;  // when "All changed files downloaded and verified." arrived
};

// Times the run on this thread; each status text is looked at as the run
// reports it.
Timed TimedRun(UpdateSession& session, bool install) {
    Timed timed;
    const auto start = Clock::now();
    RunUpdate(
        session, install,
        [&timed, start](const std::wstring& text) {
            if (timed.firstDownload == 0 && text.starts_with(L"Downloading only changed file: "))
                timed.firstDownload = SecondsSince(start);
            if (text == L"All changed files downloaded and verified.")
                timed.downloadsDone = SecondsSince(start);
            timed.lastStatus = text;
        },
        timed.result);
    timed.seconds = SecondsSince(start);
    return timed;
}

bool BareHash(const wchar_t* path) {
    UniqueFile file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file)
        return false;
    vantrelbench::BareHashLoop(file.get());
    return true;
}

int Run(const wchar_t* installation, const wchar_t* cache) {
    UpdateSession session;
    session.installationFolder = installation;
    session.cacheFolder = cache;
    CreateDirectoryW(cache, nullptr);
    const Timed check = TimedRun(session, false);
    std::printf("check %.2f\n", check.seconds);
    std::printf("check-status %s\n", WideToUtf8(check.lastStatus).c_str());
    if (!check.result.message.empty() || !check.result.updateAvailable) {
        std::fprintf(stderr, "the check found no update: %s\n",
                     WideToUtf8(check.result.message).c_str());
        return 1;
    }
    const Timed install = TimedRun(session, true);
    std::printf("install %.2f\n", install.seconds);
    std::printf("install-planned %.2f\n", install.firstDownload);
    std::printf("install-downloads %.2f\n", install.downloadsDone);
    std::printf("install-status %s\n", WideToUtf8(install.lastStatus).c_str());
    if (!install.result.message.empty()) {
        std::fprintf(stderr, "the installation failed: %s\n",
                     WideToUtf8(install.result.message).c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"run" && argc == 4)
        return Run(argv[2], argv[3]);
    if (mode == L"hash" && argc >= 3) {
        const auto start = Clock::now();
        for (int i = 2; i < argc; ++i)
            if (!BareHash(argv[i])) {
                std::fprintf(stderr, "cannot hash %s\n", WideToUtf8(argv[i]).c_str());
                return 1;
            }
        std::printf("%.2f\n", SecondsSince(start));
        return 0;
    }
    if (mode == L"fetch" && argc == 5) {
        const auto start = Clock::now();
        try {
            DownloadUpdateFile(WideToUtf8(argv[2]), argv[3], std::stoull(argv[4]), nullptr,
                               nullptr);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
        std::printf("%.2f\n", SecondsSince(start));
        return 0;
    }
    std::fputs(
        "usage: update-bench run INSTALLATION CACHE | hash FILE... | fetch PATH FILE LIMIT\n",
        stderr);
    return 2;
}
