// The `vantrel-delta` tool: a patch of the patch maker applies to the byte;
// bad input gets one line, a non-zero exit and no output file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path kVectors = VANTREL_VCDIFF_VECTORS;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class DeltaTool : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/vantrel-delta-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path Path(const std::string& name) const { return folder_ / name; }

    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }

    // Runs the tool in the temporary folder and keeps what it printed to stderr.
    int Run(const std::string& arguments) {
        const std::string command = "cd '" + folder_.string() + "' && '" VANTREL_DELTA_TOOL "' " +
                                    arguments + " 2> stderr.txt";
        const int status = std::system(command.c_str());
        stderr_ = ReadText(Path("stderr.txt"));
        fs::remove(Path("stderr.txt"));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    int FileCount() const {
        return static_cast<int>(std::distance(fs::directory_iterator(folder_), {}));
    }

    fs::path folder_;
    std::string stderr_;
};

TEST_F(DeltaTool, AppliesAPatchOfThePatchMaker) {
    const fs::path source = kVectors / "windows.source";
    const fs::path patch = kVectors / "windows.vcdiff";
    ASSERT_EQ(Run("apply '" + source.string() + "' '" + patch.string() + "' out"), 0) << stderr_;
    EXPECT_EQ(ReadText(Path("out")), ReadText(kVectors / "windows.target"));
    EXPECT_EQ(stderr_, "");
    EXPECT_EQ(FileCount(), 1);  // no temporary file left beside it
}

TEST_F(DeltaTool, BadInputPrintsOneLineAndLeavesNoOutput) {
    const std::string source = ReadText(kVectors / "edit.source");
    const std::string patch = ReadText(kVectors / "edit-checksum.vcdiff");
    Write("source", source);
    Write("patch", patch);
    std::string otherSource = source;
    otherSource[30000] ^= 1;
    Write("other-source", otherSource);
    Write("short-source", source.substr(0, 1000));
    Write("truncated", patch.substr(0, patch.size() - 1));
    Write("not-a-patch", "VANTREL-UPDATE-1\n");
    struct Case {
        const char* arguments;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {"apply source truncated out", 1, "vantrel-delta: The patch is damaged.\n"},
        {"apply source not-a-patch out", 1, "vantrel-delta: The patch is not a VCDIFF patch.\n"},
        {"apply other-source patch out", 1,
         "vantrel-delta: The patch's checksum does not match the file it produced.\n"},
        {"apply short-source patch out", 1,
         "vantrel-delta: The patch does not fit the source file.\n"},
        {"apply missing patch out", 1,
         "vantrel-delta: Cannot open \"missing\": No such file or directory.\n"},
        {"apply source patch", 2, "usage: vantrel-delta apply SOURCE PATCH OUTPUT\n"},
        {"apply source patch missing-folder/out", 1, nullptr},
    };
    const int before = FileCount();
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.arguments), c.exitCode) << c.arguments;
        if (c.message != nullptr) {
            EXPECT_EQ(stderr_, c.message) << c.arguments;
        }
        EXPECT_TRUE(stderr_.starts_with("vantrel-delta: ") || c.exitCode == 2) << c.arguments;
        EXPECT_EQ(std::count(stderr_.begin(), stderr_.end(), '\n'), 1) << c.arguments;
        EXPECT_FALSE(fs::exists(Path("out"))) << c.arguments;
        EXPECT_EQ(FileCount(), before) << c.arguments;
    }
    // The same files with the right source do apply: each failure above is its input's.
    ASSERT_EQ(Run("apply source patch out"), 0) << stderr_;
    EXPECT_EQ(ReadText(Path("out")), ReadText(kVectors / "edit.target"));
}

}  // namespace
