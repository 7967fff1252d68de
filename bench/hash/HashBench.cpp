// Measures Sha256FileHex against a bare CNG loop over the same file, in the
// same run, so that our overhead can be read off directly.
//   hash-bench FILE
#include <windows.h>
#include <bcrypt.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "common/Digest.h"
#include "common/UniqueHandle.h"

using namespace vantrel;

namespace {

UniqueFile Open(const wchar_t* path) {
    return UniqueFile(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

void BareLoop(HANDLE file) {
    UniqueAlgorithm algorithm;
    UniqueHash hash;
    BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    BCryptCreateHash(algorithm.get(), hash.put(), nullptr, 0, nullptr, 0, 0);
    constexpr DWORD kPiece = 1024 * 1024;
    auto buffer = std::make_unique<unsigned char[]>(kPiece);
    DWORD read = 0;
    while (ReadFile(file, buffer.get(), kPiece, &read, nullptr) && read > 0)
        BCryptHashData(hash.get(), buffer.get(), read, 0);
    unsigned char digest[32];
    BCryptFinishHash(hash.get(), digest, sizeof digest, 0);
}

template <typename Run>
double MegabytesPerSecond(const wchar_t* path, double bytes, Run run) {
    UniqueFile file = Open(path);
    const auto start = std::chrono::steady_clock::now();
    run(file.get());
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    return bytes / 1e6 / seconds.count();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: hash-bench FILE\n", stderr);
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
        bare += MegabytesPerSecond(argv[1], bytes, BareLoop);
        ours += MegabytesPerSecond(argv[1], bytes,
                                   [](HANDLE f) { Sha256FileHex(f, kPhotoPackDigest); });
    }
    std::printf(
        "bare BCrypt loop: %.1f MB/s\nSha256FileHex:    %.1f MB/s\noverhead:         %.2f %%\n",
        bare / 2, ours / 2, (bare / ours - 1) * 100);
    return 0;
}
