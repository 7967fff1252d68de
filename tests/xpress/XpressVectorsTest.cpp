// Real Windows output must restore byte for byte, including the streams that
// Windows made from fuzzed inputs (matches past a 64 KiB boundary, long length
// escapes, unusual tables). Built for the host and, under Wine, for the
// installer's own build of the decoder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "setup/xpress/XpressDecoder.h"
#include "tests/xpress/XpressTestFiles.h"

namespace xpresstest {

using namespace vantrelxpress;
namespace {

void ExpectFolderDecodes(const std::string& folder) {
    int decoded = 0;
    for (const auto& entry : std::filesystem::directory_iterator(VectorFolder() / folder)) {
        const std::string stem = entry.path().stem().string();
        const Bytes packed = ReadFileBytes(entry.path());
        const Bytes plain = ReadFileBytes(VectorFolder() / "plain" / (stem + ".decomp"));
        Bytes restored(plain.size());
        EXPECT_TRUE(DecompressRaw(packed.data(), packed.size(), restored.data(), restored.size()))
            << stem;
        EXPECT_TRUE(restored == plain) << stem;
        ++decoded;
    }
    // A missing folder must not pass as an empty success.
    EXPECT_GT(decoded, 30) << folder;
}

TEST(XpressVectors, WindowsDefaultLevelDecodes) {
    ExpectFolderDecodes("windows-default");
}

TEST(XpressVectors, WindowsHigherLevelDecodes) {
    ExpectFolderDecodes("windows-more");
}

TEST(XpressVectors, AskingForMoreThanTheStreamHoldsFails) {
    const Bytes packed =
        ReadFileBytes(VectorFolder() / "windows-default" / "midsummer-nights-dream.txt.lzhuff");
    const Bytes plain =
        ReadFileBytes(VectorFolder() / "plain" / "midsummer-nights-dream.txt.decomp");
    ASSERT_FALSE(plain.empty());
    Bytes restored(plain.size() + 1);
    EXPECT_FALSE(DecompressRaw(packed.data(), packed.size(), restored.data(), restored.size()));
}

}  // namespace
}  // namespace xpresstest
