#include "setup/payload/ArchiveFormat.h"

#include <cstring>

#include "common/Error.h"

namespace vantrel {

namespace {

constexpr char kFooterMagic[8] = {'V', 'L', 'A', 'C', '5', '9', '7', '\0'};
constexpr char kIndexMagic[8] = {'V', 'L', 'I', 'C', '5', '9', '7', '\0'};
constexpr std::uint64_t kIndexLength = 32;

std::uint64_t Read64(const std::uint8_t* p) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

std::uint32_t Read32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void Append(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

}  // namespace

ArchiveEntry ParseArchiveTail(std::uint64_t fileSize, const std::uint8_t* tail) {
    if (fileSize < kArchiveMinFileSize || fileSize > kArchiveMaxFileSize)
        throw Error("The setup archive is incomplete.");

    const std::uint8_t* footer = tail + kIndexLength;
    const std::uint64_t indexOffset = Read64(footer + 8);
    if (std::memcmp(footer, kFooterMagic, sizeof kFooterMagic) != 0 ||
        Read64(footer + 16) != kIndexLength || indexOffset < kArchiveMinImageSize ||
        indexOffset > fileSize - 24 || fileSize - indexOffset != kArchiveTailSize)
        throw Error("The setup archive footer is damaged.");

    // The footer has placed the index exactly in the first 32 bytes of the tail.
    const std::uint8_t* index = tail;
    if (std::memcmp(index, kIndexMagic, sizeof kIndexMagic) != 0 || Read32(index + 8) != 1)
        throw Error("Invalid setup archive index.");

    const ArchiveEntry entry{Read32(index + 12), Read64(index + 16), Read64(index + 24)};
    if (entry.resourceId != kMainProgramResourceId || entry.offset < kArchiveMinImageSize ||
        entry.offset > indexOffset || entry.size < 9 || entry.size > kMaxPackedEntrySize ||
        entry.size > indexOffset - entry.offset)
        throw Error("Invalid or overlapping setup archive entry.");
    if (entry.offset + entry.size != indexOffset)
        throw Error("Incomplete setup photo archive.");
    return entry;
}

std::string BuildArchiveTail(std::uint64_t entryOffset, std::uint64_t entrySize) {
    std::string tail(kIndexMagic, sizeof kIndexMagic);
    Append(tail, 1, 4);
    Append(tail, kMainProgramResourceId, 4);
    Append(tail, entryOffset, 8);
    Append(tail, entrySize, 8);
    tail.append(kFooterMagic, sizeof kFooterMagic);
    Append(tail, entryOffset + entrySize, 8);
    Append(tail, kIndexLength, 8);
    return tail;
}

std::string BuildPackedEntryHeader(std::uint32_t unpackedSize) {
    std::string header(kPackedEntryMagic, sizeof kPackedEntryMagic);
    Append(header, unpackedSize, 4);
    return header;
}

}  // namespace vantrel
