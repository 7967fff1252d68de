// Runs every input of a kept corpus folder once through a fuzz target's input
// function, without libFuzzer and without mutation, so that the native test
// run catches a finding that has come back. A finding traps (or trips a
// sanitizer), which ends this process with the input's name printed last.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
        return 2;
    }
    std::vector<std::filesystem::path> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1]))
        if (entry.is_regular_file())
            inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) {
        std::fprintf(stderr, "%s holds no inputs.\n", argv[1]);
        return 1;
    }
    for (const auto& input : inputs) {
        std::printf("%s\n", input.filename().string().c_str());
        std::fflush(stdout);
        std::ifstream file(input, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (!file.good() && !file.eof()) {
            std::fprintf(stderr, "Cannot read %s.\n", input.string().c_str());
            return 1;
        }
        // The same call libFuzzer makes: an empty input gets a null pointer.
        LLVMFuzzerTestOneInput(bytes.empty() ? nullptr : reinterpret_cast<const std::uint8_t*>(bytes.data()),
                               bytes.size());
    }
    std::printf("%zu inputs replayed.\n", inputs.size());
    return 0;
}
