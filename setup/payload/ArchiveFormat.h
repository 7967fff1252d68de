// Layout of the setup archive appended to the installer: the packed main
// program ("VLP1", its size, the compressed stream), a 32-byte index and a
// 24-byte footer that is always the last 24 bytes of the file. Every offset is
// absolute from the start of the installer file; integers are little-endian.
// Portable: the archive appender on the build host uses the same rules.
#pragma once

#include <cstdint>
#include <string>

namespace vantrel {

inline constexpr std::uint64_t kArchiveMinImageSize = 65536;
inline constexpr std::uint64_t kArchiveTailSize = 56;  // index + footer
inline constexpr std::uint64_t kArchiveMinFileSize = kArchiveMinImageSize + kArchiveTailSize;
inline constexpr std::uint64_t kArchiveMaxFileSize = 8589934592;  // 8 GiB
inline constexpr std::uint32_t kMainProgramResourceId = 301;
inline constexpr std::uint64_t kMaxPackedEntrySize = 2097152000;
inline constexpr std::uint32_t kMinUnpackedSize = 65536;
inline constexpr std::uint32_t kMaxUnpackedSize = 2097152000;
inline constexpr char kPackedEntryMagic[4] = {'V', 'L', 'P', '1'};

struct ArchiveEntry {
    std::uint32_t resourceId;
    std::uint64_t offset;
    std::uint64_t size;
};

// Checks the file size, the footer, the index and the one entry, in that
// order, and returns the entry; throws the sentence of the first failed check.
// `tail` holds the last 56 bytes of the file (read only when the size allows).
ArchiveEntry ParseArchiveTail(std::uint64_t fileSize, const std::uint8_t* tail);

// The 56 bytes the build appends after a packed entry at [offset, offset+size).
std::string BuildArchiveTail(std::uint64_t entryOffset, std::uint64_t entrySize);

// "VLP1" and the unpacked size: the first 8 bytes of the packed entry.
std::string BuildPackedEntryHeader(std::uint32_t unpackedSize);

}  // namespace vantrel
