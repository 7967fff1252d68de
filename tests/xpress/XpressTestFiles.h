// Files and inputs that the codec suites share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace xpresstest {

using Bytes = std::vector<std::uint8_t>;

// The published Windows vectors: plain/, windows-default/, windows-more/.
inline std::filesystem::path VectorFolder() {
    return VANTREL_XPRESS_TESTDATA;
}

inline Bytes ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline Bytes TextOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

}  // namespace xpresstest
