// The `xpress` tool: round trips through files, and on bad input a one-line
// message, a non-zero exit and no damage to the output file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/xpress/XpressTestFiles.h"

namespace xpresstest {
namespace fs = std::filesystem;
namespace {

class XpressTool : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/xpress-tool-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path Path(const std::string& name) const { return folder_ / name; }

    void Write(const std::string& name, const Bytes& bytes) const {
        std::ofstream(Path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    // Runs the tool with `arguments` (file names are made absolute here) and
    // keeps what it printed to stderr.
    int Run(const std::string& arguments) {
        const std::string command = "cd '" + folder_.string() + "' && '" VANTREL_XPRESS_TOOL "' " +
                                    arguments + " 2> '" + Path("stderr.txt").string() + "'";
        const int status = std::system(command.c_str());
        const Bytes err = ReadFileBytes(Path("stderr.txt"));
        stderr_.assign(err.begin(), err.end());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path folder_;
    std::string stderr_;
};

TEST_F(XpressTool, BufferAndBareStreamsRoundTrip) {
    const Bytes plain =
        ReadFileBytes(VectorFolder() / "plain" / "midsummer-nights-dream.txt.decomp");
    Write("plain", plain);
    ASSERT_EQ(Run("compress plain packed"), 0) << stderr_;
    ASSERT_EQ(Run("decompress packed restored"), 0) << stderr_;
    EXPECT_TRUE(ReadFileBytes(Path("restored")) == plain);

    ASSERT_EQ(Run("compress --raw plain bare"), 0) << stderr_;
    EXPECT_LT(fs::file_size(Path("bare")), fs::file_size(Path("packed")));
    ASSERT_EQ(
        Run("decompress --raw --size " + std::to_string(plain.size()) + " bare restored-bare"), 0)
        << stderr_;
    EXPECT_TRUE(ReadFileBytes(Path("restored-bare")) == plain);
}

TEST_F(XpressTool, DecompressesWindowsOutput) {
    const fs::path packed = VectorFolder() / "windows-more" / "pg22009.txt.lzhuff";
    const Bytes plain = ReadFileBytes(VectorFolder() / "plain" / "pg22009.txt.decomp");
    ASSERT_EQ(Run("decompress --raw --size " + std::to_string(plain.size()) + " '" +
                  packed.string() + "' out"),
              0)
        << stderr_;
    EXPECT_TRUE(ReadFileBytes(Path("out")) == plain);
}

TEST_F(XpressTool, BadInputFailsWithOneLineAndLeavesOutputAlone) {
    const Bytes plain = ReadFileBytes(VectorFolder() / "plain" / "setup.log.decomp");
    Write("plain", plain);
    ASSERT_EQ(Run("compress plain packed"), 0) << stderr_;
    Bytes damaged = ReadFileBytes(Path("packed"));
    damaged.pop_back();
    Write("damaged", damaged);
    const Bytes previous = TextOf("an older file that must survive");
    Write("existing", previous);

    struct Case {
        const char* arguments;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"decompress damaged existing", 1, "is not an intact XPRESS Huffman stream"},
        {"decompress --raw --size 61804 damaged existing", 1,
         "is not an intact XPRESS Huffman stream of 61804 bytes"},
        {"decompress missing existing", 1, "Cannot open"},
        {"decompress --raw --size 12x damaged existing", 1, "is not a decimal number"},
        {"decompress --raw damaged existing", 2, "usage:"},
        {"compress --size 5 plain existing", 2, "usage:"},
        {"compress plain", 2, "usage:"},
        {"pack plain existing", 2, "usage:"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.arguments), c.status) << c.arguments;
        EXPECT_NE(stderr_.find(c.message), std::string::npos) << c.arguments << ": " << stderr_;
        if (c.status == 1) {
            EXPECT_EQ(std::count(stderr_.begin(), stderr_.end(), '\n'), 1) << stderr_;
        }
        EXPECT_TRUE(ReadFileBytes(Path("existing")) == previous) << c.arguments;
    }
    // Nothing half-written is left behind either: only plain, packed,
    // damaged, existing and stderr.txt.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder_))
        ++files;
    EXPECT_EQ(files, 5);
}

}  // namespace
}  // namespace xpresstest
