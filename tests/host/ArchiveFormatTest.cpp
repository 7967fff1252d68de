// The setup archive's tail parser on the boundary of every check, including
// files no test can build for real (beyond 8 GiB, offsets that would wrap).
// The installer suite runs the same checks on edited installer files.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/Error.h"
#include "setup/payload/ArchiveFormat.h"

using namespace vantrel;

namespace {

// Places in the 56-byte tail: the index, then the footer.
constexpr std::size_t kIndexCount = 8, kIndexId = 12, kIndexOffset = 16, kIndexSize = 24;
constexpr std::size_t kFooterMagic = 32, kFooterIndexOffset = 40, kFooterIndexLength = 48;

void Put(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

struct Archive {
    std::uint64_t fileSize;
    std::string tail;
};

// What the build appends after an entry at [offset, offset + size).
Archive Built(std::uint64_t offset, std::uint64_t size) {
    return {offset + size + kArchiveTailSize, BuildArchiveTail(offset, size)};
}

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
    const Archive smallest = Built(kArchiveMinImageSize, 9);
    const std::uint64_t largestSize = kMaxPackedEntrySize;
    const Archive largest =
        Built(kArchiveMaxFileSize - kArchiveTailSize - largestSize, largestSize);
    const Archive usual = Built(1 << 20, 5000);
    const std::uint64_t usualIndex = usual.fileSize - kArchiveTailSize;
    const auto field = [](std::size_t at, std::uint64_t value, int width) {
        return [=](Archive& a) { Put(a.tail, at, value, width); };
    };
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
    EXPECT_EQ(BuildPackedEntryHeader(0x01020304), std::string("VLP1\x04\x03\x02\x01", 8));
}
