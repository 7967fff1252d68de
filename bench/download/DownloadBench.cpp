// download-bench SIZE DIGEST CACHE_FOLDER
// Downloads one photo pack of SIZE bytes and digest DIGEST from the update
// server into CACHE_FOLDER (which must not hold it yet) and prints how long
// the whole download took, and how much of that the final hash alone takes.
#include <windows.h>

#include <cstdio>
#include <string>

#include "common/Digest.h"
#include "common/Error.h"
#include "common/Text.h"
#include "common/UniqueHandle.h"
#include "setup/download/PhotoPacks.h"

namespace {

vantrel::PhotoPackEntry benchPack{373, L"vantrel-photo-230.dll", 0, ""};
std::string benchDigest;

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to.QuadPart - from.QuadPart) /
           static_cast<double>(frequency.QuadPart);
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

        LARGE_INTEGER start, downloaded, hashed;
        QueryPerformanceCounter(&start);
        const std::wstring path = vantrel::DownloadPhotoPack(benchPack, argv[3]);
        QueryPerformanceCounter(&downloaded);
        vantrel::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
        if (!file || vantrel::Sha256FileHex(file.get(), vantrel::kPhotoPackDigest) != benchDigest) {
            std::fprintf(stderr, "the downloaded pack does not verify\n");
            return 1;
        }
        QueryPerformanceCounter(&hashed);

        const double mebibytes = static_cast<double>(benchPack.size) / (1024.0 * 1024.0);
        const double total = Seconds(start, downloaded);
        const double hash = Seconds(downloaded, hashed);
        std::printf("DownloadPhotoPack  %.0f MiB in %.2f s: %.1f MiB/s (with its final SHA-256)\n",
                    mebibytes, total, mebibytes / total);
        std::printf("  SHA-256 alone    %.2f s: %.1f MiB/s; transfer without it about %.1f MiB/s\n",
                    hash, mebibytes / hash, mebibytes / (total - hash));
        return 0;
    } catch (const vantrel::Error& error) {
        std::fprintf(stderr, "download failed: %s\n", error.what());
        return 1;
    }
}
