// Damaged and hostile streams must be refused: false, never a crash, a write
// outside the output, or a read outside the input (the fuzzers run the same
// code under sanitizers).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "setup/xpress/XpressDecoder.h"
#include "tests/xpress/XpressTestFiles.h"
#include "tools/xpress/XpressEncoder.h"

namespace xpresstest {

using namespace vantrelxpress;
namespace {

constexpr int kA = 'a';
constexpr int kMatchOffset1 = 256;            // length 3, offset 1
constexpr int kEscapeOffset1 = 256 + 15;      // length from the bytes after the words, offset 1
constexpr int kMatchOffset16 = 256 + 4 * 16;  // length 3, offset 16..31

// One block: the given code lengths, then `bits` (most significant first) in
// 16-bit words, at least the two the decoder takes in first, then `after`
// (where the decoder reads length escapes while it has used at most 16 bits).
Bytes Crafted(const std::vector<std::pair<int, int>>& lengths, const std::string& bits,
              const Bytes& after = {}) {
    const std::size_t words = std::max<std::size_t>(2, (bits.size() + 15) / 16);
    Bytes stream(256 + 2 * words, 0);
    for (const auto& [symbol, length] : lengths)
        stream[symbol / 2] |= static_cast<std::uint8_t>(length << ((symbol & 1) * 4));
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] != '1')
            continue;
        const std::size_t word = i / 16, bit = 15 - i % 16;
        stream[256 + 2 * word + bit / 8] |= static_cast<std::uint8_t>(1 << (bit % 8));
    }
    stream.insert(stream.end(), after.begin(), after.end());
    return stream;
}

Bytes DropLast(Bytes bytes, std::size_t count) {
    bytes.resize(bytes.size() - count);
    return bytes;
}

// 'a' has code 0 and the escaped match code 1: "01" is 'a' and one match.
Bytes LiteralThenEscape(const Bytes& escape) {
    return Crafted({{kA, 1}, {kEscapeOffset1, 1}}, "01", escape);
}

bool Decodes(const Bytes& stream, std::size_t size, Bytes* restored = nullptr) {
    Bytes output(size);
    const bool ok = DecompressRaw(stream.data(), stream.size(), output.data(), output.size());
    if (restored != nullptr)
        *restored = output;
    return ok;
}

TEST(XpressDamage, CraftedStreamsBehaveAsTheFormatSays) {
    struct Case {
        const char* name;
        Bytes stream;
        std::size_t size;
        bool accepted;
    };
    const std::vector<std::pair<int, int>> aAndMatch = {{kA, 1}, {kMatchOffset1, 1}};
    const Case cases[] = {
        {"literal then match", Crafted(aAndMatch, "01"), 4, true},
        {"match before any output", Crafted(aAndMatch, "1"), 3, false},
        {"match longer than the room left", Crafted(aAndMatch, "01"), 3, false},
        {"offset reaching before the start", Crafted({{kA, 1}, {kMatchOffset16, 1}}, "010000"), 4,
         false},
        {"one-byte escape", LiteralThenEscape({0}), 1 + 18, true},
        {"16-bit escape past 64 KiB", LiteralThenEscape({0xFF, 0xFF, 0xFF}), 1 + 65538, true},
        {"32-bit escape", LiteralThenEscape({0xFF, 0, 0, 0xA0, 0x86, 0x01, 0}), 1 + 100003, true},
        {"16-bit escape below 15", LiteralThenEscape({0xFF, 14, 0}), 1 + 17, false},
        {"32-bit escape that would wrap", LiteralThenEscape({0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}),
         70000, false},
        {"escape byte missing", LiteralThenEscape({}), 1 + 18, false},
        {"16-bit escape cut short", LiteralThenEscape({0xFF, 0x20}), 1 + 0x23, false},
        // 'Z' has code 0 and 'a' code 1. The 33rd symbol lies in the third
        // word: without it, it would decode from the zeros read past the end.
        {"every bit within the stream", Crafted({{'Z', 1}, {kA, 1}}, std::string(33, '1')), 33,
         true},
        {"last symbol past the end", Crafted({{'Z', 1}, {kA, 1}}, std::string(32, '1')), 33, false},
        // Bits 33..40 sit in the high byte of the third word, which is cut.
        {"last word cut in half", DropLast(Crafted({{'Z', 1}, {kA, 1}}, std::string(40, '1')), 1),
         40, false},
        {"all code lengths zero", Crafted({}, ""), 1, false},
        {"oversubscribed code", Crafted({{kA, 1}, {kMatchOffset1, 1}, {'b', 1}}, "0"), 1, false},
        {"incomplete code", Crafted({{kA, 2}, {kMatchOffset1, 2}}, "00"), 1, false},
        {"table cut short", Bytes(255, 0x11), 1, false},
        {"no stream at all", Bytes(), 1, false},
    };
    for (const Case& c : cases) {
        Bytes restored;
        EXPECT_EQ(Decodes(c.stream, c.size, &restored), c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(restored, Bytes(c.size, 'a')) << c.name;
        }
    }
}

TEST(XpressDamage, TruncatedStreamsAreRefused) {
    const Bytes packed = ReadFileBytes(VectorFolder() / "windows-default" / "pg22009.txt.lzhuff");
    const std::size_t size =
        std::filesystem::file_size(VectorFolder() / "plain" / "pg22009.txt.decomp");
    ASSERT_TRUE(Decodes(packed, size));
    for (const std::size_t cut :
         {packed.size() / 2, packed.size() - 16, std::size_t{256}, std::size_t{300}}) {
        const Bytes truncated(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(Decodes(truncated, size)) << "cut at " << cut;
    }
}

TEST(XpressDamage, SecondTableDamagedIsRefused) {
    // 100 bytes of text after the first 64 KiB: the second block, table and
    // all, lies in the last 400 bytes of the stream; zeroed, no code is left.
    const Bytes play =
        ReadFileBytes(VectorFolder() / "plain" / "midsummer-nights-dream.txt.decomp");
    const Bytes data(play.begin(), play.begin() + 65636);
    Bytes packed = CompressRaw(data.data(), data.size());
    ASSERT_TRUE(Decodes(packed, data.size()));
    std::memset(packed.data() + packed.size() - 400, 0, 400);
    EXPECT_FALSE(Decodes(packed, data.size()));
}

struct BufferCase {
    const char* name;
    void (*change)(Bytes&);
    bool shortOutput;
};

TEST(XpressDamage, BufferModeDamageIsRefused) {
    const Bytes play =
        ReadFileBytes(VectorFolder() / "plain" / "midsummer-nights-dream.txt.decomp");
    ASSERT_FALSE(play.empty());
    const Bytes good = CompressBuffer(play.data(), play.size());
    const BufferCase cases[] = {
        {"magic", [](Bytes& b) { b[1] ^= 1; }, false},
        {"header length", [](Bytes& b) { b[4] = 23; }, false},
        {"algorithm", [](Bytes& b) { b[7] = 3; }, false},
        {"chunk size",
         [](Bytes& b) {
             b[18] = 0;
             b[19] = 2;
         },
         false},
        {"size larger than the data", [](Bytes& b) { b[8] = static_cast<std::uint8_t>(b[8] + 1); },
         false},
        {"size beyond the capacity", [](Bytes&) {}, true},
        {"chunk length one short", [](Bytes& b) { --b[24]; }, false},
        {"chunk length one long", [](Bytes& b) { ++b[24]; }, false},
        {"byte after the last chunk", [](Bytes& b) { b.push_back(0); }, false},
        {"last byte missing", [](Bytes& b) { b.pop_back(); }, false},
        {"header only", [](Bytes& b) { b.resize(kBufferHeaderSize); }, false},
        {"header cut short", [](Bytes& b) { b.resize(kBufferHeaderSize - 1); }, false},
        {"chunk length cut short", [](Bytes& b) { b.resize(kBufferHeaderSize + 3); }, false},
    };
    for (const BufferCase& c : cases) {
        Bytes damaged = good;
        c.change(damaged);
        // Room for one more byte than the header claims, except where the
        // case is the capacity itself.
        Bytes output(c.shortOutput ? play.size() - 1 : play.size() + 1);
        std::size_t written = 12345;
        EXPECT_FALSE(DecompressBuffer(damaged.data(), damaged.size(), output.data(), output.size(),
                                      &written))
            << c.name;
        EXPECT_EQ(written, 0u) << c.name;
    }
}

TEST(XpressDamage, EmptyBufferStreamHasNoChunks) {
    const Bytes empty = CompressBuffer(nullptr, 0);
    ASSERT_EQ(empty.size(), kBufferHeaderSize);
    std::size_t written = 7;
    std::uint8_t output[1];
    EXPECT_TRUE(DecompressBuffer(empty.data(), empty.size(), output, 0, &written));
    EXPECT_EQ(written, 0u);
    Bytes extra = empty;
    extra.insert(extra.end(), {0, 0, 0, 0});
    EXPECT_FALSE(DecompressBuffer(extra.data(), extra.size(), output, 0, &written));
}

// Inputs kept from fuzzing and hand-made hostile streams; the README there
// says what each must do. A name ending in ".accept" must decode, every other
// must be refused.
TEST(XpressDamage, KeptCorpusBehavesAsRecorded) {
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(VANTREL_XPRESS_CORPUS)) {
        const std::string name = entry.path().filename().string();
        if (name == "README.md")
            continue;
        const Bytes input = ReadFileBytes(entry.path());
        ASSERT_GE(input.size(), 4u) << name;
        // The decoder fuzzer's layout: mode byte, 3-byte output size, stream.
        const std::size_t size =
            input[1] | (input[2] << 8) | (static_cast<std::size_t>(input[3] & 7) << 16);
        Bytes output(size);
        std::size_t written = 0;
        const bool ok = (input[0] & 1) != 0 ? DecompressBuffer(input.data() + 4, input.size() - 4,
                                                               output.data(), size, &written)
                                            : DecompressRaw(input.data() + 4, input.size() - 4,
                                                            output.data(), size);
        EXPECT_EQ(ok, name.ends_with(".accept")) << name;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace xpresstest
