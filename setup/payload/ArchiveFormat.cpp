#include "setup/payload/ArchiveFormat.h"

#include <cstring>

#include "common/Error.h"

namespace vantrel {

namespace {

constexpr char kFooterMagic[8] = {'V', 'L', 'A', 'C', '5', '9', '7', '\0'};
constexpr char kIndexMagic[8] = {'V', 'L', 'I', 'C', '5', '9', '7', '\0'};
constexpr std::uint64_t kIndexLength = 32;

std::uint64_t Read64(const std::uint8_t* p) {
    return ReadLittleEndian(p, 8);
}

std::uint32_t Read32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(ReadLittleEndian(p, 4));
}

void Append(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

// Where a PE image keeps the fields that locate its certificate table.
constexpr std::uint64_t kNewHeaderPointer = 0x3C;    // in the DOS header
constexpr std::uint64_t kOptionalHeaderAt = 24;      // after "PE\0\0" and the file header
constexpr std::uint64_t kOptionalHeaderSizeAt = 20;  // in the file header, from "PE\0\0"
constexpr std::uint32_t kSecurityDirectory = 4;      // index among the data directories
struct OptionalHeaderLayout {
    std::uint16_t magic;
    std::uint64_t directoryCountAt;
    std::uint64_t directoriesAt;
};
constexpr OptionalHeaderLayout kOptionalHeaders[] = {
    {0x20B, 108, 112},  // PE32+, the programs of this system
    {0x10B, 92, 96},    // PE32
};

}  // namespace

std::uint64_t ReadLittleEndian(const std::uint8_t* p, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

std::optional<CertificateTable> FindCertificateTable(const std::uint8_t* file,
                                                     std::uint64_t fileSize) {
    // Every read below is first bounded by the file: the headers of a damaged
    // or hostile file may point anywhere.
    if (fileSize < kNewHeaderPointer + 4 || file[0] != 'M' || file[1] != 'Z')
        return std::nullopt;
    const std::uint64_t pe = Read32(file + kNewHeaderPointer);
    if (pe > fileSize || fileSize - pe < kOptionalHeaderAt + 2 ||
        std::memcmp(file + pe, "PE\0\0", 4) != 0)
        return std::nullopt;
    const std::uint64_t optional = pe + kOptionalHeaderAt;
    const std::uint64_t optionalSize = ReadLittleEndian(file + pe + kOptionalHeaderSizeAt, 2);
    if (optionalSize > fileSize - optional)
        return std::nullopt;
    const std::uint64_t magic = ReadLittleEndian(file + optional, 2);
    for (const OptionalHeaderLayout& layout : kOptionalHeaders) {
        if (magic != layout.magic)
            continue;
        const std::uint64_t entryAt = layout.directoriesAt + 8 * kSecurityDirectory;
        if (optionalSize < entryAt + 8 ||
            Read32(file + optional + layout.directoryCountAt) <= kSecurityDirectory)
            return std::nullopt;
        // The security directory holds a file offset, not an address.
        const std::uint64_t offset = Read32(file + optional + entryAt);
        const std::uint64_t size = Read32(file + optional + entryAt + 4);
        if (size == 0 || offset > fileSize || fileSize - offset != size)
            return std::nullopt;
        return CertificateTable{offset, size};
    }
    return std::nullopt;
}

std::uint64_t ArchiveEnd(const std::uint8_t* file, std::uint64_t fileSize) {
    const std::optional<CertificateTable> table = FindCertificateTable(file, fileSize);
    return table ? table->offset : fileSize;
}

std::uint64_t ArchiveAlignmentPadding(std::uint64_t imageSize, std::uint64_t entrySize) {
    return (8 - (imageSize + entrySize + kArchiveTailSize) % 8) % 8;
}

ArchiveEntry ParseArchiveTail(std::uint64_t archiveEnd, const std::uint8_t* tail) {
    if (archiveEnd < kArchiveMinFileSize || archiveEnd > kArchiveMaxFileSize)
        throw Error("The setup archive is incomplete.");

    const std::uint8_t* footer = tail + kIndexLength;
    const std::uint64_t indexOffset = Read64(footer + 8);
    if (std::memcmp(footer, kFooterMagic, sizeof kFooterMagic) != 0 ||
        Read64(footer + 16) != kIndexLength || indexOffset < kArchiveMinImageSize ||
        indexOffset > archiveEnd - 24 || archiveEnd - indexOffset != kArchiveTailSize)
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
