// Layout of the setup archive appended to the installer: the packed main
// program ("VLP1", its size, the compressed stream), a 32-byte index and a
// 24-byte footer that ends the archive. Every offset is absolute from the
// start of the installer file; integers are little-endian. The archive ends
// at the end of the file, or, in a signed installer, where the certificate
// table that signing appends begins (ArchiveEnd). Portable: the archive
// appender and the signature check on the build host use the same rules.
#pragma once

#include <cstdint>
#include <optional>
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

// Checks where the archive ends, the footer, the index and the one entry, in
// that order, and returns the entry; throws the sentence of the first failed
// check. `tail` holds the 56 bytes before archiveEnd (read only when the size
// allows).
ArchiveEntry ParseArchiveTail(std::uint64_t archiveEnd, const std::uint8_t* tail);

// The 56 bytes the build appends after a packed entry at [offset, offset+size).
std::string BuildArchiveTail(std::uint64_t entryOffset, std::uint64_t entrySize);

// The zero bytes the build puts between the installer image and a packed
// entry of entrySize bytes, so that the archive ends on an 8-byte boundary:
// a signing tool then adds no padding of its own before the certificate table.
std::uint64_t ArchiveAlignmentPadding(std::uint64_t imageSize, std::uint64_t entrySize);

// The Authenticode certificate table of a PE image, [offset, offset+size).
struct CertificateTable {
    std::uint64_t offset;
    std::uint64_t size;
};

// The table the image's security directory entry names, when that table ends
// exactly at the end of the file; nothing for a file that is no PE image, has
// no such entry, or has anything after the table. Reads only inside the
// `fileSize` bytes at `file`.
std::optional<CertificateTable> FindCertificateTable(const std::uint8_t* file,
                                                     std::uint64_t fileSize);

// Where the setup archive of an installer file ends: at the start of a
// certificate table that ends the file, otherwise at the end of the file.
std::uint64_t ArchiveEnd(const std::uint8_t* file, std::uint64_t fileSize);

// An unsigned little-endian number of `bytes` bytes (at most 8).
std::uint64_t ReadLittleEndian(const std::uint8_t* p, int bytes);

// "VLP1" and the unpacked size: the first 8 bytes of the packed entry.
std::string BuildPackedEntryHeader(std::uint32_t unpackedSize);

}  // namespace vantrel
