// The setup archive's tail parser on the boundary of every check, including
// files no test can build for real (beyond 8 GiB, offsets that would wrap),
// and where the archive ends in a signed installer. The installer suite runs
// the same checks on edited installer files.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/Error.h"
#include "setup/payload/ArchiveFormat.h"
#include "tests/host/SignedImage.h"

using namespace vantrel;

namespace {

// Places in the 56-byte tail: the index, then the footer.
constexpr std::size_t kIndexCount = 8, kIndexId = 12, kIndexOffset = 16, kIndexSize = 24;
// The index takes bytes 0 to 31 and the footer bytes 32 to 55. The index length stored in the
// footer is therefore 32, which is why the cases below try 31 and 33.
constexpr std::size_t kFooterMagic = 32, kFooterIndexOffset = 40, kFooterIndexLength = 48;

using signedimage::Put;

// The parser is given a file size and the tail bytes only, so fileSize is a mere number here and
// can claim gigabytes that no buffer holds.
struct Archive {
    std::uint64_t fileSize;
    std::string tail;
};

// What the build appends after an entry at [offset, offset + size).
Archive Built(std::uint64_t offset, std::uint64_t size) {
    return {offset + size + kArchiveTailSize, BuildArchiveTail(offset, size)};
}

// Turns success and failure alike into text, so that one string comparison checks either the whole
// entry or the exact message.
std::string Parse(const Archive& archive) {
    try {
        const ArchiveEntry entry = ParseArchiveTail(
            archive.fileSize, reinterpret_cast<const std::uint8_t*>(archive.tail.data()));
        return "entry " + std::to_string(entry.resourceId) + " at " + std::to_string(entry.offset) +
               " size " + std::to_string(entry.size);
    } catch (const Error& error) {
        return error.what();
    }
}

// Takes the archive by value, so an edit never reaches the shared originals that later cases start
// from.
template <typename Edit>
Archive Edited(Archive archive, Edit edit) {
    edit(archive);
    return archive;
}

constexpr char kIncomplete[] = "The setup archive is incomplete.";
constexpr char kFooter[] = "The setup archive footer is damaged.";
constexpr char kIndex[] = "Invalid setup archive index.";
constexpr char kEntry[] = "Invalid or overlapping setup archive entry.";
constexpr char kGap[] = "Incomplete setup photo archive.";

}  // namespace

TEST(ArchiveTail, EveryCheckOnItsBoundary) {
    // The image ends at 65536, so with 9 bytes of entry and 56 of tail the file has 65601 bytes.
    const Archive smallest = Built(kArchiveMinImageSize, 9);
    const std::uint64_t largestSize = kMaxPackedEntrySize;
    // The offset is worked out backwards from the size limit, so that the file and its entry are
    // both at their maximum at once.
    const Archive largest =
        Built(kArchiveMaxFileSize - kArchiveTailSize - largestSize, largestSize);
    // The entry starts at 1048576 and is 5000 bytes long, which puts the index at 1053576 and the
    // end of the file at 1053632.
    const Archive usual = Built(1 << 20, 5000);
    const std::uint64_t usualIndex = usual.fileSize - kArchiveTailSize;
    const auto field = [](std::size_t at, std::uint64_t value, int width) {
        // Captures by value because the returned edit runs after field has returned and its
        // parameters are gone.
        return [=](Archive& a) { Put(a.tail, at, value, width); };
    };
    // An entry size of 5001 ends one byte inside the index and counts as an overlap, while 4999
    // leaves a single byte uncovered and counts as a gap. For the wrapping entry, ~0 - 4 plus 5000
    // comes to 4995 in 64 bits, far below the index, yet it must still be refused. The entry over
    // the packed limit is built whole rather than edited, so its offsets agree and only the limit
    // is broken.
    const struct {
        const char* title;
        Archive archive;
        std::string expected;
    } cases[] = {
        {"smallest archive", smallest, "entry 301 at 65536 size 9"},
        {"largest archive", largest,
         "entry 301 at " + std::to_string(kArchiveMaxFileSize - 56 - largestSize) + " size " +
             std::to_string(largestSize)},
        {"file one byte below the least",
         Edited(smallest, [](Archive& a) { a.fileSize = kArchiveMinFileSize - 1; }), kIncomplete},
        {"file one byte beyond 8 GiB", Edited(largest, [](Archive& a) { a.fileSize += 1; }),
         kIncomplete},
        {"footer magic", Edited(usual, [](Archive& a) { a.tail[kFooterMagic + 6] = '8'; }),
         kFooter},
        {"index length 31", Edited(usual, field(kFooterIndexLength, 31, 8)), kFooter},
        {"index length 33", Edited(usual, field(kFooterIndexLength, 33, 8)), kFooter},
        {"index below the image", Edited(usual, field(kFooterIndexOffset, 65535, 8)), kFooter},
        {"index one byte early", Edited(usual, field(kFooterIndexOffset, usualIndex - 1, 8)),
         kFooter},
        {"index one byte late", Edited(usual, field(kFooterIndexOffset, usualIndex + 1, 8)),
         kFooter},
        {"index inside the footer",
         Edited(usual, field(kFooterIndexOffset, usual.fileSize - 23, 8)), kFooter},
        {"index offset that would wrap", Edited(usual, field(kFooterIndexOffset, ~0ull, 8)),
         kFooter},
        {"index magic", Edited(usual, [](Archive& a) { a.tail[0] = 'W'; }), kIndex},
        {"no entry", Edited(usual, field(kIndexCount, 0, 4)), kIndex},
        {"two entries", Edited(usual, field(kIndexCount, 2, 4)), kIndex},
        {"identifier 300", Edited(usual, field(kIndexId, 300, 4)), kEntry},
        {"identifier 302", Edited(usual, field(kIndexId, 302, 4)), kEntry},
        {"entry inside the image", Edited(smallest, field(kIndexOffset, 65535, 8)), kEntry},
        {"entry of 8 bytes", Edited(usual, field(kIndexSize, 8, 8)), kEntry},
        {"entry beyond the packed limit",
         Edited(Built(kArchiveMinImageSize, largestSize + 1), [](Archive&) {}), kEntry},
        {"entry after the index", Edited(usual, field(kIndexOffset, usualIndex + 1, 8)), kEntry},
        {"entry overlapping the index", Edited(usual, field(kIndexSize, 5001, 8)), kEntry},
        {"entry offset that would wrap", Edited(usual, field(kIndexOffset, ~0ull - 4, 8)), kEntry},
        {"gap before the index", Edited(usual, field(kIndexSize, 4999, 8)), kGap},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Parse(c.archive), c.expected) << c.title;
}

TEST(ArchiveTail, PackedEntryHeaderIsMagicAndLittleEndianSize) {
    // Four different bytes make any other byte order visible.
    EXPECT_EQ(BuildPackedEntryHeader(0x01020304), std::string("VLP1\x04\x03\x02\x01", 8));
}

// The end of the archive is the start of a certificate table only when the
// security directory names one that ends the file; any other header, however
// damaged, leaves the end of the file, and no header makes a read leave it.
TEST(ArchiveEnd, StartOfATableThatEndsTheFileOtherwiseTheEndOfTheFile) {
    using namespace signedimage;
    const std::string table(1960, '\x11');
    const std::string image = Image(0x400);
    const std::string signedFile = WithTable(image, table);
    // Each edit works on a fresh copy of the signed file, so the cases do not affect one another.
    const auto edited = [&](auto edit) {
        std::string bytes = signedFile;
        edit(bytes);
        return bytes;
    };
    // The security entry is number 4 counting from 0, so a count of four directories leaves it
    // out. In a 64-bit image the directories start at byte 112 of the optional header and take 8
    // bytes each, so this entry ends at 152; a header size of 112 + 4 * 8 + 7 = 151 cuts off its
    // last byte. A new header 3 bytes before the end has no room for the 4-byte PE signature.
    const struct {
        const char* title;
        std::string file;
        std::uint64_t expected;
    } cases[] = {
        {"unsigned image", image, image.size()},
        {"signed image", signedFile, image.size()},
        {"one byte after the table", signedFile + '\0', signedFile.size() + 1},
        {"table one byte short of the end",
         edited([&](std::string& b) { Put(b, kSecurityEntry + 4, table.size() - 1, 4); }),
         signedFile.size()},
        {"table one byte beyond the end",
         edited([&](std::string& b) { Put(b, kSecurityEntry + 4, table.size() + 1, 4); }),
         signedFile.size()},
        {"table size 0 at the end", edited([&](std::string& b) {
             // An empty table placed here starts and ends at the end of the file, so the answer is
             // the file's size.
             Put(b, kSecurityEntry, b.size(), 4);
             Put(b, kSecurityEntry + 4, 0, 4);
         }),
         signedFile.size()},
        {"table offset and size that wrap", edited([&](std::string& b) {
             // The sum is 2^32 plus the file's size. In 32 bits it would wrap to exactly the
             // file's size and look like a table that ends the file, so it has to be computed in a
             // wider type.
             Put(b, kSecurityEntry, 0xFFFFFFFF, 4);
             Put(b, kSecurityEntry + 4, b.size() + 1, 4);
         }),
         signedFile.size()},
        {"four data directories", edited([&](std::string& b) { Put(b, kDirectoryCount, 4, 4); }),
         signedFile.size()},
        {"optional header too short for the entry",
         edited([&](std::string& b) { Put(b, kOptionalHeaderSize, 112 + 4 * 8 + 7, 2); }),
         signedFile.size()},
        {"optional header beyond the file",
         edited([&](std::string& b) { Put(b, kOptionalHeaderSize, 0xFFFF, 2); }),
         signedFile.size()},
        {"PE32 image", edited([&](std::string& b) {
             // A 32-bit image keeps its directory count at 92 and its directories from 96, against
             // 108 and 112 in a 64-bit one. The table itself has not moved, so the same start is
             // expected.
             Put(b, kOptional, 0x10B, 2);
             Put(b, kOptional + 92, 16, 4);
             Put(b, kOptional + 96 + 4 * 8, image.size(), 4);
             Put(b, kOptional + 96 + 4 * 8 + 4, table.size(), 4);
         }),
         image.size()},
        {"unknown optional header", edited([&](std::string& b) { Put(b, kOptional, 0x107, 2); }),
         signedFile.size()},
        {"no PE signature", edited([&](std::string& b) { b[kPe + 1] = 'F'; }), signedFile.size()},
        {"new header beyond the file",
         edited([&](std::string& b) { Put(b, kNewHeaderPointer, b.size() - 3, 4); }),
         signedFile.size()},
        {"new header pointer that would wrap",
         edited([&](std::string& b) { Put(b, kNewHeaderPointer, 0xFFFFFFFF, 4); }),
         signedFile.size()},
        {"no MZ", edited([&](std::string& b) { b[0] = 'Z'; }), signedFile.size()},
        {"file shorter than the DOS header", image.substr(0, 0x3F), 0x3F},
    };
    for (const auto& c : cases) {
        // A copy of exactly the file's size, so that a read beyond it is seen
        // by the sanitizers.
        const std::vector<std::uint8_t> file(c.file.begin(), c.file.end());
        EXPECT_EQ(ArchiveEnd(file.data(), file.size()), c.expected) << c.title;
    }
}

// The build pads the image so that the archive ends on an 8-byte boundary;
// signed, the archive reads from the table's start, and one byte after the
// table moves its end back to the end of the file, into the signature.
TEST(ArchiveEnd, ArchiveOfASignedInstallerReadsUnderItsSignature) {
    using namespace signedimage;
    // 9 is the smallest entry accepted, and 5000 to 5007 run through all eight remainders modulo
    // 8.
    for (const std::uint64_t entrySize : {9, 5000, 5001, 5002, 5003, 5004, 5005, 5006, 5007}) {
        const std::string image = Image(kArchiveMinImageSize + 1);
        // For an image of 65537 bytes and an entry of 5000, the total with the 56-byte tail is
        // 70593, one past a multiple of 8, so the padding is 7.
        const std::uint64_t padding = ArchiveAlignmentPadding(image.size(), entrySize);
        // Together with the check of the total below, this leaves just one correct padding for
        // each size.
        EXPECT_LT(padding, 8u);
        const std::uint64_t entryOffset = image.size() + padding;
        const std::string unsigned_ = image + std::string(padding + entrySize, '\0') +
                                      BuildArchiveTail(entryOffset, entrySize);
        EXPECT_EQ(unsigned_.size() % 8, 0u) << entrySize;
        // Certificate tables start on an 8-byte boundary. An archive that ended off it would have
        // filler between its tail and the table, and the tail would no longer sit directly before
        // the table's start.
        const std::string signedFile = WithTable(unsigned_, std::string(1960, '\x11'));
        const std::string expected =
            "entry 301 at " + std::to_string(entryOffset) + " size " + std::to_string(entrySize);
        // Follows the path from a whole file to its entry: find where the archive ends, then parse
        // the 56 bytes before that point. The file must be at least that long.
        const auto parse = [](const std::string& file) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
            const std::uint64_t end = ArchiveEnd(bytes, file.size());
            // The archive's end is passed as the file size, because the parser expects the index
            // exactly 56 bytes before it; the signed file's full length would fail that check.
            return Parse({end, file.substr(end - kArchiveTailSize, kArchiveTailSize)});
        };
        EXPECT_EQ(parse(unsigned_), expected) << entrySize;
        EXPECT_EQ(parse(signedFile), expected) << entrySize;
        // The tail is now 55 bytes of the table's 0x11 filling and the added zero, so the footer
        // magic does not match.
        EXPECT_EQ(parse(signedFile + '\0'), kFooter) << entrySize;
    }
}
