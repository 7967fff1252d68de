// Speed, ratio and memory of the LZ77+Huffman codec on a large mixed input,
// and our ratio on the Windows test corpus. Run through bench/xpress/run.
//
//   xpress-bench MIB PROGRAMS_DIR CORPUS_DIR   the whole benchmark
//   xpress-bench decode PACKED SIZE            one decode, in a fresh process, for its peak memory
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "setup/xpress/XpressDecoder.h"
#include "tools/xpress/XpressEncoder.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Reads into a buffer of the exact size, so that the decoder's peak memory
// is not inflated by a growing vector.
Bytes ReadAll(const fs::path& path) {
    Bytes bytes(fs::file_size(path));
    std::ifstream(path, std::ios::binary)
        .read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Mib(std::size_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

double Mb(std::size_t bytes) {
    return static_cast<double>(bytes) / 1e6;
}

// Processor time of this process: the figure that other load on the machine
// does not distort.
double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Half programs, three tenths text, one fifth random, interleaved in 1 MiB
// pieces so that every kind meets the match finder's window many times.
Bytes MixedInput(std::size_t size, const fs::path& programs, const fs::path& corpus) {
    Bytes program, text;
    for (const auto& entry : fs::directory_iterator(programs)) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".exe" || ext == ".dll") {
            const Bytes file = ReadAll(entry.path());
            program.insert(program.end(), file.begin(), file.end());
        }
    }
    for (const auto& entry : fs::directory_iterator(corpus / "plain")) {
        if (entry.path().string().find(".txt") != std::string::npos) {
            const Bytes file = ReadAll(entry.path());
            text.insert(text.end(), file.begin(), file.end());
        }
    }
    if (program.empty() || text.empty()) {
        std::fprintf(stderr, "xpress-bench: no programs in %s or no text in %s\n", programs.c_str(),
                     corpus.c_str());
        std::exit(1);
    }
    Bytes mixed;
    mixed.reserve(size);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::size_t programAt = 0, textAt = 0;
    constexpr std::size_t kPiece = 1 << 20;
    for (std::size_t piece = 0; mixed.size() < size; ++piece) {
        const std::size_t n = std::min(kPiece, size - mixed.size());
        const int kind = static_cast<int>(piece % 10);
        for (std::size_t i = 0; i < n; ++i) {
            if (kind < 5) {
                mixed.push_back(program[programAt++ % program.size()]);
            } else if (kind < 8) {
                mixed.push_back(text[textAt++ % text.size()]);
            } else {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                mixed.push_back(static_cast<std::uint8_t>(state >> 32));
            }
        }
    }
    return mixed;
}

// The high-water mark of this process image's resident memory. Unlike
// getrusage's figure, it starts afresh at exec, so the forked benchmark's own
// buffers do not count.
double PeakResidentMib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return -1;
}

int Decode(const fs::path& packedPath, std::size_t size) {
    const Bytes packed = ReadAll(packedPath);
    Bytes plain(size);
    std::size_t written = 0;
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds();
    const bool ok = vantrelxpress::DecompressBuffer(packed.data(), packed.size(), plain.data(),
                                                      plain.size(), &written);
    const double seconds = Seconds(start);
    const double cpu = CpuSeconds() - cpuStart;
    std::printf("decompress: %8.1f MB/s wall, %8.1f MB/s processor time (%.2f s)%s\n",
                Mb(size) / seconds, Mb(size) / cpu, seconds,
                ok && written == size ? "" : "  FAILED");
    std::printf(
        "peak memory of the decoding process: %.1f MiB (packed %.1f MiB + output %.1f MiB held)\n",
        PeakResidentMib(), Mib(packed.size()), Mib(size));
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "decode")
        return Decode(argv[2], std::strtoull(argv[3], nullptr, 10));
    if (argc != 4) {
        std::fprintf(stderr, "usage: xpress-bench MIB PROGRAMS_DIR CORPUS_DIR\n");
        return 2;
    }
    const std::size_t size = std::strtoull(argv[1], nullptr, 10) << 20;
    const fs::path corpus = argv[3];
    const Bytes input = MixedInput(size, argv[2], corpus);

    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds();
    const Bytes packed = vantrelxpress::CompressBuffer(input.data(), input.size());
    const double compressSeconds = Seconds(start);
    const double compressCpu = CpuSeconds() - cpuStart;
    std::printf("input:      %.0f MiB mixed (programs, text, random)\n", Mib(input.size()));
    std::printf("compress:   %8.1f MB/s wall, %8.1f MB/s processor time (%.2f s)\n",
                Mb(input.size()) / compressSeconds, Mb(input.size()) / compressCpu,
                compressSeconds);
    std::printf("ratio:      %.4f  (%zu -> %zu bytes)\n",
                static_cast<double>(packed.size()) / static_cast<double>(input.size()),
                input.size(), packed.size());

    Bytes check(input.size());
    std::size_t written = 0;
    if (!vantrelxpress::DecompressBuffer(packed.data(), packed.size(), check.data(), check.size(),
                                           &written) ||
        check != input) {
        std::printf("ROUND TRIP FAILED\n");
        return 1;
    }
    check = Bytes();

    // The decode is timed again in a process of its own, so that its peak
    // memory is the decoder's and not this process's.
    const fs::path packedPath =
        fs::temp_directory_path() / ("xpress-bench-" + std::to_string(getpid()));
    std::ofstream(packedPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(packed.data()),
               static_cast<std::streamsize>(packed.size()));
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        const std::string sizeText = std::to_string(input.size());
        execl("/proc/self/exe", argv[0], "decode", packedPath.c_str(), sizeText.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    fs::remove(packedPath);

    std::size_t ours = 0, windows = 0, plainTotal = 0;
    for (const auto& entry : fs::directory_iterator(corpus / "plain")) {
        const Bytes plain = ReadAll(entry.path());
        const fs::path reference =
            corpus / "windows-default" / (entry.path().stem().string() + ".lzhuff");
        ours += vantrelxpress::CompressRaw(plain.data(), plain.size()).size();
        windows += fs::file_size(reference);
        plainTotal += plain.size();
    }
    std::printf(
        "corpus:     %zu bytes plain; ours %zu bytes, Windows default %zu bytes (%+.2f%%)\n",
        plainTotal, ours, windows,
        100.0 * (static_cast<double>(ours) / static_cast<double>(windows) - 1.0));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
