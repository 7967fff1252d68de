// Measures Sha256FileHex against a bare CNG loop over the same file, in the
// same run, so that our overhead can be read off directly; with a folder,
// also the pool that verification uses against hashing its files one after
// the other.
//   hash-bench FILE [FOLDER]
#include <windows.h>
#include <bcrypt.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/Digest.h"
#include "common/DigestChecks.h"
#include "common/WorkPool.h"
#include "common/UniqueHandle.h"
#include "bench/BareLoops.h"
#include "protection/VerifiedRelease.h"
#include "setup/download/PhotoPacks.h"

using namespace vantrel;

namespace {

UniqueFile Open(const wchar_t* path) {
    return UniqueFile(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

template <typename Run>
double MegabytesPerSecond(const wchar_t* path, double bytes, Run run) {
    UniqueFile file = Open(path);
    const auto start = std::chrono::steady_clock::now();
    run(file.get());
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    return bytes / 1e6 / seconds.count();
}

std::vector<std::wstring> FilesIn(const std::wstring& folder) {
    std::vector<std::wstring> files;
    WIN32_FIND_DATAW entry{};
    UniqueFind find(FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &entry,
                                     FindExSearchNameMatch, nullptr, 0));
    if (!find)
        return files;
    do {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            files.push_back(folder + L"\\" + entry.cFileName);
    } while (FindNextFileW(find.get(), &entry));
    std::sort(files.begin(), files.end());
    return files;
}

double Seconds(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The folder's files hashed one after the other, then on the pool as
// verification does; alternated so that neither gains from a warmer cache.
void ComparePool(const std::wstring& folder) {
    const std::vector<std::wstring> files = FilesIn(folder);
    double bytes = 0;
    for (const std::wstring& path : files) {
        LARGE_INTEGER size{};
        UniqueFile file = Open(path.c_str());
        GetFileSizeEx(file.get(), &size);
        bytes += static_cast<double>(size.QuadPart);
    }
    std::vector<std::string> single(files.size()), pooled(files.size());
    double singleTime = 0, poolTime = 0;
    for (int round = 0; round < 2; ++round) {
        singleTime += Seconds([&] {
            for (std::size_t i = 0; i < files.size(); ++i)
                single[i] = Sha256FileHex(Open(files[i].c_str()).get(),
                                          vantrelprotection::kSoftwareFileDigest);
        });
        poolTime += Seconds([&] {
            std::vector<UniqueFile> open;
            DigestChecks checks;
            for (std::size_t i = 0; i < files.size(); ++i) {
                open.push_back(Open(files[i].c_str()));
                const HANDLE file = open.back().get();
                checks.Add(
                    [file] { return Sha256FileHex(file, vantrelprotection::kSoftwareFileDigest); },
                    [&pooled, i](const std::string& digest) { pooled[i] = digest; });
            }
            checks.Settle();
        });
    }
    std::printf(
        "%zu files, %.0f MB: one after the other %.2f s, pool of %u threads %.2f s (%.2f x)%s\n",
        files.size(), bytes / 1e6, singleTime / 2, HashingThreads(), poolTime / 2,
        singleTime / poolTime, single == pooled ? "" : " DIGESTS DIFFER");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2 && argc != 3) {
        std::fputs("usage: hash-bench FILE [FOLDER]\n", stderr);
        return 2;
    }
    LARGE_INTEGER size{};
    UniqueFile probe = Open(argv[1]);
    if (!probe || !GetFileSizeEx(probe.get(), &size)) {
        std::fputs("hash-bench: cannot open the file\n", stderr);
        return 1;
    }
    const double bytes = static_cast<double>(size.QuadPart);
    // Alternate the two so that neither gains from a warmer page cache.
    double ours = 0, bare = 0;
    for (int round = 0; round < 2; ++round) {
        bare += MegabytesPerSecond(argv[1], bytes, vantrelbench::BareHashLoop);
        ours += MegabytesPerSecond(argv[1], bytes,
                                   [](HANDLE f) { Sha256FileHex(f, kPhotoPackDigest); });
    }
    std::printf(
        "bare BCrypt loop: %.1f MB/s\nSha256FileHex:    %.1f MB/s\noverhead:         %.2f %%\n",
        bare / 2, ours / 2, (bare / ours - 1) * 100);
    if (argc == 3)
        ComparePool(argv[2]);
    // Sha256FileHex's time over the bare loop's.
    std::printf("ratio %.2f\n", bare / ours);
    return 0;
}
