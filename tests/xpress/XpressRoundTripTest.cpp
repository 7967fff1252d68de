// Our compressor's output restores exactly, in both stream forms, across the
// sizes where the format changes tables (64 KiB) and chunks (64 MiB).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "setup/xpress/XpressDecoder.h"
#include "tests/xpress/XpressTestFiles.h"
#include "tools/xpress/XpressEncoder.h"

namespace xpresstest {

using namespace vantrelxpress;
namespace {

Bytes Random(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

Bytes Text(std::size_t size) {
    const Bytes play =
        ReadFileBytes(VectorFolder() / "plain" / "midsummer-nights-dream.txt.decomp");
    Bytes bytes;
    while (bytes.size() < size)
        bytes.insert(bytes.end(), play.begin(), play.end());
    bytes.resize(size);
    return bytes;
}

// Runs of zeros, text, random bytes and repeats of earlier data at every
// reachable distance: long matches that meet block ends, and escapes.
Bytes Structured(std::size_t size) {
    std::mt19937 random(7);
    Bytes bytes;
    const Bytes text = Text(40000);
    while (bytes.size() < size) {
        switch (random() % 4) {
            case 0:
                bytes.insert(bytes.end(), random() % 70000, 0);
                break;
            case 1: {
                const std::size_t at = random() % 30000;
                bytes.insert(bytes.end(), text.begin() + at, text.begin() + at + random() % 9000);
                break;
            }
            case 2: {
                const Bytes noise = Random(random() % 3000, random());
                bytes.insert(bytes.end(), noise.begin(), noise.end());
                break;
            }
            default:
                if (bytes.size() > 70000) {
                    const std::size_t distance = 1 + random() % 65535;
                    const std::size_t length = random() % 300;
                    for (std::size_t i = 0; i < length; ++i)
                        bytes.push_back(bytes[bytes.size() - distance]);
                }
        }
    }
    bytes.resize(size);
    return bytes;
}

// Symbol counts that follow the Fibonacci numbers make Huffman codes deeper
// than 15 bits, which the compressor must flatten into a valid code.
Bytes SkewedFrequencies() {
    Bytes bytes;
    std::uint32_t a = 1, b = 1;
    for (int symbol = 0; symbol < 26; ++symbol) {
        bytes.insert(bytes.end(), a, static_cast<std::uint8_t>(symbol * 9));
        const std::uint32_t next = a + b;
        a = b;
        b = next;
    }
    std::shuffle(bytes.begin(), bytes.end(), std::mt19937(3));
    return bytes;
}

struct Case {
    const char* name;
    Bytes data;
};

std::vector<Case> Cases() {
    return {
        {"empty", {}},
        {"one byte", {0x41}},
        {"65535 zeros", Bytes(65535, 0)},
        {"65536 zeros", Bytes(65536, 0)},
        {"65537 zeros", Bytes(65537, 0)},
        {"text 65535", Text(65535)},
        {"text 65536", Text(65536)},
        {"text 65537", Text(65537)},
        {"text 300000", Text(300000)},
        {"random 65537", Random(65537, 1)},
        {"random 200000", Random(200000, 2)},
        {"structured 1 MiB", Structured(1 << 20)},
        {"skewed frequencies", SkewedFrequencies()},
    };
}

void ExpectRoundTrip(const Case& c) {
    SCOPED_TRACE(c.name);
    const Bytes raw = CompressRaw(c.data.data(), c.data.size());
    Bytes restored(c.data.size());
    EXPECT_TRUE(DecompressRaw(raw.data(), raw.size(), restored.data(), restored.size()));
    EXPECT_TRUE(restored == c.data);

    const Bytes buffer = CompressBuffer(c.data.data(), c.data.size());
    std::fill(restored.begin(), restored.end(), 0xEE);
    std::size_t written = 99;
    EXPECT_TRUE(
        DecompressBuffer(buffer.data(), buffer.size(), restored.data(), restored.size(), &written));
    EXPECT_EQ(written, c.data.size());
    EXPECT_TRUE(restored == c.data);
}

TEST(XpressRoundTrip, EveryCaseRestoresExactly) {
    for (const Case& c : Cases())
        ExpectRoundTrip(c);
}

TEST(XpressRoundTrip, CompressesWhatRepeatsAndBarelyGrowsWhatDoesNot) {
    const Bytes zeros(65537, 0);
    EXPECT_LT(CompressRaw(zeros.data(), zeros.size()).size(), 300u);
    const Bytes text = Text(300000);
    EXPECT_LT(CompressRaw(text.data(), text.size()).size(), text.size() / 2);
    const Bytes noise = Random(200000, 5);
    // One table per 64 KiB and a little more than eight bits per byte.
    EXPECT_LT(CompressRaw(noise.data(), noise.size()).size(),
              noise.size() + noise.size() / 50 + 1024);
}

TEST(XpressRoundTrip, BufferModeHeaderRecordsSizeAndChunkSize) {
    const Bytes data = Text(1000);
    const Bytes buffer = CompressBuffer(data.data(), data.size());
    ASSERT_GE(buffer.size(), kBufferHeaderSize + 4);
    EXPECT_EQ(0, std::memcmp(buffer.data(), kBufferMagic, 4));
    EXPECT_EQ(buffer[4], 24);
    EXPECT_EQ(buffer[7], 4);
    std::uint64_t size = 0, chunk = 0;
    std::memcpy(&size, buffer.data() + 8, 8);
    std::memcpy(&chunk, buffer.data() + 16, 8);
    EXPECT_EQ(size, 1000u);
    EXPECT_EQ(chunk, 67108864u);
}

TEST(XpressRoundTrip, BufferModeSplitsAt64MiBAndRestoresAcrossTheChunks) {
    // Zeros with text at both ends of the chunk boundary: quick to compress,
    // yet a wrong split point would misplace the text.
    Bytes data(kBufferChunkSize + 70000, 0);
    const Bytes text = Text(50000);
    std::copy(text.begin(), text.end(), data.begin() + kBufferChunkSize - 25000);
    std::copy(text.begin(), text.begin() + 1000, data.end() - 1000);
    const Bytes buffer = CompressBuffer(data.data(), data.size());

    std::uint32_t first = 0;
    std::memcpy(&first, buffer.data() + kBufferHeaderSize, 4);
    const std::size_t second = kBufferHeaderSize + 4 + first;
    ASSERT_LT(second + 4, buffer.size());
    std::uint32_t secondLength = 0;
    std::memcpy(&secondLength, buffer.data() + second, 4);
    EXPECT_EQ(second + 4 + secondLength, buffer.size()) << "two chunks, ending at the end";

    Bytes restored(data.size());
    std::size_t written = 0;
    EXPECT_TRUE(
        DecompressBuffer(buffer.data(), buffer.size(), restored.data(), restored.size(), &written));
    EXPECT_EQ(written, data.size());
    EXPECT_TRUE(restored == data);
}

TEST(XpressRoundTrip, LargerCapacityReportsTheRestoredSize) {
    const Bytes data = Text(5000);
    const Bytes buffer = CompressBuffer(data.data(), data.size());
    Bytes restored(data.size() + 100);
    std::size_t written = 0;
    EXPECT_TRUE(
        DecompressBuffer(buffer.data(), buffer.size(), restored.data(), restored.size(), &written));
    EXPECT_EQ(written, data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), restored.begin()));
}

}  // namespace
}  // namespace xpresstest
