// Small PE files for the host suites of the archive's end and of the
// certificate table check: the headers that locate the certificate table,
// the rest zeros, and a table appended the way a signing tool appends it.
#pragma once

#include <cstdint>
#include <string>

namespace signedimage {

// Places in the headers the suites edit.
constexpr std::size_t kNewHeaderPointer = 0x3C;
constexpr std::size_t kPe = 0x40;
constexpr std::size_t kOptionalHeaderSize = kPe + 20;
constexpr std::size_t kOptional = kPe + 24;
constexpr std::size_t kDirectoryCount = kOptional + 108;
constexpr std::size_t kSecurityEntry = kOptional + 112 + 4 * 8;

inline void Put(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

// A PE32+ image of `size` bytes (at least 0x200) without a certificate table.
inline std::string Image(std::size_t size) {
    std::string image(size, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    Put(image, kNewHeaderPointer, kPe, 4);
    image.replace(kPe, 4, std::string("PE\0\0", 4));
    Put(image, kOptionalHeaderSize, 240, 2);  // 112 bytes of fields and 16 directories
    Put(image, kOptional, 0x20B, 2);
    Put(image, kDirectoryCount, 16, 4);
    return image;
}

// The file with `table` appended and named by its security directory entry.
inline std::string WithTable(std::string file, const std::string& table) {
    Put(file, kSecurityEntry, file.size(), 4);
    Put(file, kSecurityEntry + 4, table.size(), 4);
    return file + table;
}

// A DER sequence of `content` bytes (long-form length), as a PKCS#7
// signature starts.
inline std::string DerSequence(std::size_t content) {
    std::string der = {'\x30', '\x82', static_cast<char>(content >> 8),
                       static_cast<char>(content & 0xFF)};
    return der + std::string(content, '\x5A');
}

// One WIN_CERTIFICATE entry holding `signature` and then `after`, its length
// counting both; revision and type as Authenticode writes them unless given.
inline std::string Certificate(const std::string& signature, const std::string& after = "",
                               std::uint16_t revision = 0x0200, std::uint16_t type = 0x0002) {
    std::string entry(8, '\0');
    Put(entry, 0, 8 + signature.size() + after.size(), 4);
    Put(entry, 4, revision, 2);
    Put(entry, 6, type, 2);
    return entry + signature + after;
}

}  // namespace signedimage
