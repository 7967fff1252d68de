// The patch decoder: patches assembled here by the format's own rules, one
// for each instruction type, address mode and window kind; patches the
// release side's patch maker wrote (vectors/); and damaged patches, each of
// which must fail before anything reaches the output.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/Error.h"
#include "updater/engine/Vcdiff.h"

namespace vantrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

std::string ToText(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

void AppendInteger(Bytes& out, std::uint64_t value) {
    Bytes digits{static_cast<std::uint8_t>(value & 0x7F)};
    while ((value >>= 7) != 0)
        digits.insert(digits.begin(), static_cast<std::uint8_t>(0x80 | (value & 0x7F)));
    out.insert(out.end(), digits.begin(), digits.end());
}

struct WindowSpec {
    std::optional<std::pair<std::uint64_t, std::uint64_t>> source;  // length, position
    std::uint64_t targetSize = 0;
    std::string data;
    Bytes instructions;
    Bytes addresses;
    std::optional<std::uint32_t> checksum{};
    std::uint8_t extraIndicator{};
    Bytes trailing{};  // after the sections, inside the delta encoding
};

Bytes WindowBytes(const WindowSpec& spec) {
    Bytes delta;
    AppendInteger(delta, spec.targetSize);
    delta.push_back(0);
    AppendInteger(delta, spec.data.size());
    AppendInteger(delta, spec.instructions.size());
    AppendInteger(delta, spec.addresses.size());
    if (spec.checksum)
        for (int shift = 24; shift >= 0; shift -= 8)
            delta.push_back(static_cast<std::uint8_t>(*spec.checksum >> shift));
    delta.insert(delta.end(), spec.data.begin(), spec.data.end());
    delta.insert(delta.end(), spec.instructions.begin(), spec.instructions.end());
    delta.insert(delta.end(), spec.addresses.begin(), spec.addresses.end());
    delta.insert(delta.end(), spec.trailing.begin(), spec.trailing.end());

    Bytes window{static_cast<std::uint8_t>((spec.source ? 0x01 : 0) | (spec.checksum ? 0x04 : 0) |
                                           spec.extraIndicator)};
    if (spec.source) {
        AppendInteger(window, spec.source->first);
        AppendInteger(window, spec.source->second);
    }
    AppendInteger(window, delta.size());
    window.insert(window.end(), delta.begin(), delta.end());
    return window;
}

Bytes Patch(const std::vector<WindowSpec>& windows, std::uint8_t headerIndicator = 0) {
    Bytes patch{0xD6, 0xC3, 0xC4, 0x00, headerIndicator};
    for (const WindowSpec& window : windows) {
        const Bytes bytes = WindowBytes(window);
        patch.insert(patch.end(), bytes.begin(), bytes.end());
    }
    return patch;
}

struct Result {
    Bytes output;
    int windows = 0;
    std::string error;
};

Result Apply(const Bytes& source, const Bytes& patch, std::uint64_t maxTarget = 1 << 30,
             const PatchStopQuery& stop = {}) {
    Result result;
    try {
        const std::uint64_t produced = ApplyVcdiff(
            source, patch, maxTarget,
            [&](std::span<const std::uint8_t> bytes) {
                result.output.insert(result.output.end(), bytes.begin(), bytes.end());
                ++result.windows;
            },
            stop);
        EXPECT_EQ(produced, result.output.size());
    } catch (const Error& error) {
        result.error = error.what();
    }
    return result;
}

const Bytes kAlphabet = ToBytes("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
const std::pair<std::uint64_t, std::uint64_t> kWholeAlphabet{26, 0};

// Indexes of the default code table, from the rules that lay it out.
constexpr std::uint8_t kRunSized = 0;
constexpr std::uint8_t AddOf(int size) {
    return static_cast<std::uint8_t>(1 + size);  // 0: sized
}
constexpr std::uint8_t CopyOf(int size, int mode) {
    return static_cast<std::uint8_t>(19 + 16 * mode + (size == 0 ? 0 : size - 3));
}
constexpr std::uint8_t AddCopyOf(int add, int copy, int mode) {
    return static_cast<std::uint8_t>(163 + 12 * mode + 3 * (add - 1) + (copy - 4));
}
constexpr std::uint8_t CopyAddOf(int mode) {
    return static_cast<std::uint8_t>(247 + mode);
}

struct RuleCase {
    const char* name;
    WindowSpec window;
    std::string expected;
};

TEST(VcdiffRules, EachInstructionAndAddressModeBuildsItsTarget) {
    const RuleCase cases[] = {
        {"add with the size in the code", {{}, 3, "xyz", {AddOf(3)}, {}}, "xyz"},
        {"add with the size after the code",
         {{}, 20, "abcdefghijklmnopqrst", {AddOf(0), 20}, {}},
         "abcdefghijklmnopqrst"},
        {"run", {{}, 5, "q", {kRunSized, 5}, {}}, "qqqqq"},
        {"copy, self mode", {kWholeAlphabet, 4, "", {CopyOf(4, 0)}, {2}}, "CDEF"},
        {"copy, sized after the code",
         {kWholeAlphabet, 20, "", {CopyOf(0, 0), 20}, {6}},
         "GHIJKLMNOPQRSTUVWXYZ"},
        // here = 26 + 0; 26 - 21 = 5.
        {"copy, here mode", {kWholeAlphabet, 4, "", {CopyOf(4, 1)}, {21}}, "FGHI"},
        // The first copy leaves 2 in near slot 0 and in the same cache at 2.
        {"copy, near mode",
         {kWholeAlphabet, 8, "", {CopyOf(4, 0), CopyOf(4, 2)}, {2, 3}},
         "CDEFFGHI"},
        {"copy, near mode, fourth slot",
         {kWholeAlphabet,
          20,
          "",
          {CopyOf(4, 0), CopyOf(4, 0), CopyOf(4, 0), CopyOf(4, 0), CopyOf(4, 5)},
          {1, 2, 3, 10, 1}},
         "BCDECDEFDEFGKLMNLMNO"},
        {"copy, same mode",
         {kWholeAlphabet, 8, "", {CopyOf(4, 0), CopyOf(4, 6)}, {10, 10}},
         "KLMNKLMN"},
        {"add then copy in one code", {kWholeAlphabet, 5, "x", {AddCopyOf(1, 4, 0)}, {0}}, "xABCD"},
        {"add then copy, largest pair",
         {kWholeAlphabet, 10, "wxyz", {AddCopyOf(4, 6, 1)}, {30}},
         "wxyzABCDEF"},
        {"copy then add in one code", {kWholeAlphabet, 5, "x", {CopyAddOf(0)}, {0}}, "ABCDx"},
        // Overlap repeats what the copy itself writes.
        {"target window copying from itself",
         {{}, 8, "ab", {AddOf(2), CopyOf(6, 0)}, {0}},
         "abababab"},
        {"source window at an offset",
         {std::pair{4ULL, 22ULL}, 4, "", {CopyOf(4, 0)}, {0}},
         "WXYZ"},
        // From the source segment on into the target window.
        {"copy across the end of the source segment",
         {std::pair{4ULL, 22ULL}, 8, "", {CopyOf(4, 0), CopyOf(4, 0)}, {0, 2}},
         "WXYZYZWX"},
        {"checksum of the window", {{}, 3, "xyz", {AddOf(3)}, {}, 0x02D7016C}, "xyz"},
    };
    for (const RuleCase& c : cases) {
        const Result result = Apply(kAlphabet, Patch({c.window}));
        EXPECT_EQ(result.error, "") << c.name;
        EXPECT_EQ(ToText(result.output), c.expected) << c.name;
    }
}

TEST(VcdiffRules, TheSameCacheHasABlockForEachRangeOf256Addresses) {
    // 300 bytes "abcabc..." of the window's own making, then a copy from 290,
    // which the same cache keeps in its second block at 290 - 256 = 34.
    WindowSpec window;
    window.targetSize = 308;
    window.data = "abc";
    window.instructions = {AddOf(3), CopyOf(0, 0), 0x82, 0x29, CopyOf(4, 0), CopyOf(4, 7)};
    window.addresses = {0, 0x82, 0x22, 34};
    const Result result = Apply({}, Patch({window}));
    ASSERT_EQ(result.error, "");
    std::string expected;
    for (int i = 0; i < 100; ++i)
        expected += "abc";
    expected += "cabccabc";
    EXPECT_EQ(ToText(result.output), expected);
}

TEST(VcdiffRules, EachWindowStartsWithEmptyAddressCaches) {
    WindowSpec first{kWholeAlphabet, 4, "", {CopyOf(4, 0)}, {10}};
    // Near slot 0 is 0 again in the second window, not 10.
    WindowSpec second{kWholeAlphabet, 4, "", {CopyOf(4, 2)}, {1}};
    const Result result = Apply(kAlphabet, Patch({first, second}));
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(ToText(result.output), "KLMNBCDE");
    EXPECT_EQ(result.windows, 2);
}

TEST(VcdiffRules, Adler32MatchesItsDefinition) {
    EXPECT_EQ(Adler32(ToBytes("Wikipedia")), 0x11E60398u);
    EXPECT_EQ(Adler32({}), 1u);
    // Long enough for the sums to need reducing along the way.
    const Bytes ones(100000, 0xFF);
    std::uint64_t a = 1, b = 0;
    for (std::uint8_t byte : ones) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    EXPECT_EQ(Adler32(ones), static_cast<std::uint32_t>(b << 16 | a));
}

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

const std::filesystem::path kVectors = VANTREL_VCDIFF_VECTORS;

struct Vector {
    const char* patch;
    const char* files;  // NAME.source and NAME.target
};

constexpr Vector kMadeVectors[] = {
    {"edit", "edit"},       {"edit-checksum", "edit"}, {"edit-header", "edit"},
    {"windows", "windows"}, {"self", "self"},
};

TEST(VcdiffVectors, PatchesOfThePatchMakerRestoreTheTargetExactly) {
    for (const Vector& vector : kMadeVectors) {
        const Bytes source = ReadFile(kVectors / (std::string(vector.files) + ".source"));
        const Bytes target = ReadFile(kVectors / (std::string(vector.files) + ".target"));
        const Bytes patch = ReadFile(kVectors / (std::string(vector.patch) + ".vcdiff"));
        ASSERT_GT(target.size(), 10000u) << vector.patch;
        const Result result = Apply(source, patch, target.size());
        EXPECT_EQ(result.error, "") << vector.patch;
        EXPECT_TRUE(result.output == target) << vector.patch;
    }
}

TEST(VcdiffVectors, ATargetLargerThanTheBoundIsRefusedBeforeItIsWritten) {
    const Bytes source = ReadFile(kVectors / "windows.source");
    const Bytes target = ReadFile(kVectors / "windows.target");
    const Bytes patch = ReadFile(kVectors / "windows.vcdiff");
    const Result result = Apply(source, patch, target.size() - 1);
    EXPECT_EQ(result.error, kPatchTooLarge);
    EXPECT_LT(result.output.size(), target.size());
    EXPECT_TRUE(std::equal(result.output.begin(), result.output.end(), target.begin()));
}

TEST(VcdiffVectors, AStopIsHonouredBetweenWindows) {
    const Bytes source = ReadFile(kVectors / "windows.source");
    const Bytes patch = ReadFile(kVectors / "windows.vcdiff");
    int asked = 0;
    const Result result = Apply(source, patch, 1 << 30, [&] { return ++asked > 2; });
    EXPECT_EQ(result.error, kPatchStopped);
    EXPECT_EQ(result.windows, 2);
}

TEST(VcdiffVectors, AChangedByteAnywhereInTheChecksummedPatchFailsOrIsCaught) {
    // Each flipped byte either fails the decode or still yields the target
    // (a byte that the encoding does not depend on): never a wrong result.
    const Bytes source = ReadFile(kVectors / "edit.source");
    const Bytes target = ReadFile(kVectors / "edit.target");
    const Bytes patch = ReadFile(kVectors / "edit-checksum.vcdiff");
    int failed = 0;
    for (std::size_t at = 0; at < patch.size(); ++at) {
        Bytes damaged = patch;
        damaged[at] ^= 0x5A;
        const Result result = Apply(source, damaged, target.size());
        if (result.error.empty()) {
            EXPECT_TRUE(result.output == target) << "byte " << at;
        } else {
            EXPECT_TRUE(result.output.empty()) << "byte " << at;
            ++failed;
        }
    }
    EXPECT_GT(failed, static_cast<int>(patch.size()) * 9 / 10);
}

TEST(VcdiffVectors, EveryTruncationInsideAWindowFailsWithoutOutput) {
    const Bytes source = ReadFile(kVectors / "edit.source");
    const Bytes patch = ReadFile(kVectors / "edit-checksum.vcdiff");
    // Five bytes are the header alone: a valid patch of an empty file.
    for (std::size_t size = 0; size < patch.size(); ++size) {
        const Result result = Apply(source, Bytes(patch.begin(), patch.begin() + size));
        if (size == 5)
            EXPECT_EQ(result.error, "");
        else
            EXPECT_NE(result.error, "") << size;
        EXPECT_TRUE(result.output.empty()) << size;
    }
}

struct DamageCase {
    const char* name;
    Bytes patch;
    const char* error;
    std::uint64_t maxTarget = 1 << 30;
    std::size_t windowsBefore = 0;  // complete windows of 4 bytes handed out first
};

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(VcdiffDamage, EachMalformedPatchFailsCleanlyWithoutOutput) {
    const WindowSpec good{kWholeAlphabet, 4, "", {CopyOf(4, 0)}, {2}};
    const Bytes header{0xD6, 0xC3, 0xC4, 0x00, 0x00};
    const Bytes goodWindow = WindowBytes(good);
    WindowSpec farSource = good;
    farSource.source = std::pair{4ULL, 23ULL};
    WindowSpec longSource = good;
    longSource.source = std::pair{27ULL, 0ULL};
    WindowSpec addressAhead = good;
    addressAhead.addresses = {26};  // the byte being written
    WindowSpec hereTooFar = good;
    hereTooFar.instructions = {CopyOf(4, 1)};
    hereTooFar.addresses = {27};
    WindowSpec targetAhead{{}, 8, "ab", {AddOf(2), CopyOf(6, 0)}, {2}};
    WindowSpec addPastData{{}, 4, "abc", {AddOf(4)}, {}};
    WindowSpec runWithoutByte{{}, 4, "", {kRunSized, 4}, {}};
    WindowSpec pastWindow{{}, 3, "abcd", {AddOf(4)}, {}};
    WindowSpec shortOfWindow{{}, 5, "abcd", {AddOf(4)}, {}};
    WindowSpec leftoverData{{}, 3, "abcd", {AddOf(3)}, {}};
    WindowSpec leftoverAddress = good;
    leftoverAddress.addresses = {2, 3};
    WindowSpec trailingByte = good;
    trailingByte.trailing = {0};
    WindowSpec sizeMissing{{}, 3, "abc", {AddOf(0)}, {}};
    WindowSpec wrongChecksum{{}, 3, "xyz", {AddOf(3)}, {}, 0x02D7016D};
    WindowSpec targetSegment = good;
    targetSegment.extraIndicator = 0x02;
    WindowSpec unknownIndicator = good;
    unknownIndicator.extraIndicator = 0x08;
    WindowSpec hugeWindow{{}, kMaxVcdiffWindow + 1, "", {}, {}};
    Bytes compressedSections = goodWindow;
    compressedSections[5] = 0x01;  // indicator, 26, 0, length, target size, delta indicator
    const Bytes truncated = Patch({good});
    Bytes deltaPastEnd = goodWindow;
    deltaPastEnd[3] += 1;
    // An integer of eleven bytes, and one of ten that is larger than 64 bits.
    const Bytes overlong = Concat(
        header, {0x00, 0x8B, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00});
    const Bytes overflowing =
        Concat(header, {0x00, 0x8A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});

    const DamageCase cases[] = {
        {"empty", {}, kPatchNotVcdiff},
        {"bad magic", Concat({0xD6, 0xC3, 0xC5, 0x00, 0x00}, goodWindow), kPatchNotVcdiff},
        {"other version", Concat({0xD6, 0xC3, 0xC4, 0x01, 0x00}, goodWindow), kPatchNotVcdiff},
        {"no header indicator", {0xD6, 0xC3, 0xC4, 0x00}, kPatchDamaged},
        {"secondary compressor", Patch({good}, 0x01), kPatchUnsupported},
        {"own code table", Patch({good}, 0x02), kPatchUnsupported},
        {"unknown header bit", Patch({good}, 0x08), kPatchUnsupported},
        {"application header past the end", Bytes{0xD6, 0xC3, 0xC4, 0x00, 0x04, 0x10, 0x00},
         kPatchDamaged},
        {"target segment", Patch({targetSegment}), kPatchUnsupported},
        {"unknown window bit", Patch({unknownIndicator}), kPatchDamaged},
        {"source segment past the source", Patch({farSource}), kPatchSourceMismatch},
        {"source segment longer than the source", Patch({longSource}), kPatchSourceMismatch},
        {"delta encoding past the end", Concat(header, deltaPastEnd), kPatchDamaged},
        {"compressed sections", Concat(header, compressedSections), kPatchDamaged},
        {"address at the byte being written", Patch({addressAhead}), kPatchDamaged},
        {"here-relative address before the start", Patch({hereTooFar}), kPatchDamaged},
        {"target address not yet written", Patch({targetAhead}), kPatchDamaged},
        {"add past the data section", Patch({addPastData}), kPatchDamaged},
        {"run without its byte", Patch({runWithoutByte}), kPatchDamaged},
        {"instruction past the window", Patch({pastWindow}), kPatchDamaged},
        {"window left short", Patch({shortOfWindow}), kPatchDamaged},
        {"data left over", Patch({leftoverData}), kPatchDamaged},
        {"address left over", Patch({leftoverAddress}), kPatchDamaged},
        {"delta encoding longer than its sections", Patch({trailingByte}), kPatchDamaged},
        {"size missing after the code", Patch({sizeMissing}), kPatchDamaged},
        {"overlong integer", overlong, kPatchDamaged},
        {"integer past 64 bits", overflowing, kPatchDamaged},
        {"truncated window", Bytes(truncated.begin(), truncated.end() - 1), kPatchDamaged},
        {"wrong checksum", Patch({wrongChecksum}), kPatchChecksumMismatch},
        {"window larger than the decoder holds", Patch({hugeWindow}), kPatchUnsupported},
        {"target larger than expected", Patch({good, good}), kPatchTooLarge, 7, 1},
    };
    for (const DamageCase& c : cases) {
        const Result result = Apply(kAlphabet, c.patch, c.maxTarget);
        EXPECT_EQ(result.error, c.error) << c.name;
        EXPECT_EQ(result.output.size(), c.windowsBefore * 4) << c.name;
    }
    // The unchanged window decodes, so each case fails for its own reason.
    EXPECT_EQ(ToText(Apply(kAlphabet, Concat(header, goodWindow)).output), "CDEF");
}

}  // namespace
}  // namespace vantrel
