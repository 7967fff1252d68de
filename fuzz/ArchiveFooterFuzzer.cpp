// Feeds arbitrary file sizes and tails to the setup archive's tail parser.
// Input: 8 bytes of file size (little-endian), then the 56 tail bytes. The
// parser must either refuse with its sentence or return an entry that lies
// between the image and the index, described by exactly the tail the build
// writes for it; any other outcome traps.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/Error.h"
#include "setup/payload/ArchiveFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size != 8 + vantrel::kArchiveTailSize)
        return 0;
    std::uint64_t fileSize = 0;
    for (int i = 7; i >= 0; --i)
        fileSize = fileSize << 8 | data[i];
    const std::uint8_t* tail = data + 8;
    vantrel::ArchiveEntry entry{};
    try {
        entry = vantrel::ParseArchiveTail(fileSize, tail);
    } catch (const vantrel::Error&) {
        return 0;
    }
    const std::uint64_t indexOffset = fileSize - vantrel::kArchiveTailSize;
    if (fileSize < vantrel::kArchiveMinFileSize || fileSize > vantrel::kArchiveMaxFileSize ||
        entry.resourceId != vantrel::kMainProgramResourceId ||
        entry.offset < vantrel::kArchiveMinImageSize || entry.size < 9 ||
        entry.size > vantrel::kMaxPackedEntrySize || entry.offset + entry.size != indexOffset)
        __builtin_trap();
    const std::string built = vantrel::BuildArchiveTail(entry.offset, entry.size);
    if (built.size() != vantrel::kArchiveTailSize ||
        std::memcmp(built.data(), tail, built.size()) != 0)
        __builtin_trap();
    return 0;
}
