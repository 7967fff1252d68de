#include "common/FileContents.h"

#include <fstream>

#include "common/Error.h"
#include "common/Text.h"

namespace vantrel {

std::string ReadWholeFile(const std::filesystem::path& path, std::size_t limit) {
    const auto refuse = [&] { return Error("Cannot read file: " + WideToUtf8(path.wstring())); };
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        throw refuse();
    // One byte past the limit tells a file that is too large from one that fits.
    std::string bytes;
    char buffer[65536];
    while (bytes.size() <= limit && stream.read(buffer, sizeof buffer).gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(stream.gcount()));
        if (!stream)
            break;
    }
    if (bytes.size() > limit)
        throw refuse();
    return bytes;
}

}  // namespace vantrel
