#include "common/FileContents.h"

#include <algorithm>

#include "common/Error.h"
#include "common/Text.h"
#include "common/UniqueHandle.h"

namespace vantrel {

BoundedRead ReadWholeFile(HANDLE file, std::size_t limit) {
    BoundedRead result;
    char buffer[65536];
    // One byte past the limit tells a file that is too large from one that fits.
    while (result.bytes.size() <= limit) {
        const DWORD wanted = static_cast<DWORD>(
            std::min<std::size_t>(sizeof buffer, limit + 1 - result.bytes.size()));
        DWORD read = 0;
        if (!ReadFile(file, buffer, wanted, &read, nullptr)) {
            result.end = ReadEnd::kReadFailed;
            return result;
        }
        if (read == 0)
            return result;
        result.bytes.append(buffer, read);
    }
    result.bytes.resize(limit);
    result.end = ReadEnd::kOverLimit;
    return result;
}

std::string ReadWholeFile(const std::filesystem::path& path, std::size_t limit) {
    const auto refuse = [&] { return Error("Cannot read file: " + WideToUtf8(path.wstring())); };
    // Others may read and write the file meanwhile, as with the C library's fopen.
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        throw refuse();
    BoundedRead read = ReadWholeFile(file.get(), limit);
    if (read.end == ReadEnd::kOverLimit)
        throw refuse();
    return std::move(read.bytes);
}

}  // namespace vantrel
