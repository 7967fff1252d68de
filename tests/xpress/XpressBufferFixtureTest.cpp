// The path the installer takes: a buffer-mode stream from the build's
// compressor, restored by the installer's build of the decoder.
#include <gtest/gtest.h>

#include "setup/xpress/XpressDecoder.h"
#include "tests/xpress/XpressTestFiles.h"

namespace xpresstest {

using namespace vantrelxpress;
namespace {

TEST(XpressBufferFixture, HostPackedStreamRestoresUnderWindows) {
    const Bytes packed = ReadFileBytes(VANTREL_XPRESS_FIXTURE);
    const Bytes plain =
        ReadFileBytes(VectorFolder() / "plain" / "midsummer-nights-dream.txt.decomp");
    ASSERT_FALSE(plain.empty());
    Bytes restored(plain.size());
    std::size_t written = 0;
    ASSERT_TRUE(
        DecompressBuffer(packed.data(), packed.size(), restored.data(), restored.size(), &written));
    EXPECT_EQ(written, plain.size());
    EXPECT_TRUE(restored == plain);

    // One byte less room than the header claims is refused, as the platform's
    // Decompress refuses it.
    EXPECT_FALSE(DecompressBuffer(packed.data(), packed.size(), restored.data(),
                                  restored.size() - 1, &written));
}

}  // namespace
}  // namespace xpresstest
