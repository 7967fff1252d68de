#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/WriteProbe.h"
#include "tests/support/TestSupport.h"

using namespace vantrel;
using vantreltest::FolderEntries;
using vantreltest::ImmutableFolder;
using vantreltest::TempFolder;

namespace {

std::wstring probed;
bool RefusingProbe(const std::wstring& folder) {
    probed = folder;
    return false;
}

}  // namespace

TEST(WriteProbe, WritableFolderPassesAndKeepsNothing) {
    TempFolder temp;
    EXPECT_TRUE(CanWriteWithoutElevation(temp.Path()));
    EXPECT_TRUE(CanWriteWithoutElevation(temp.Path() + L"\\"));
    EXPECT_EQ(FolderEntries(temp.Path()), std::vector<std::wstring>{});
}

TEST(WriteProbe, FolderThatCannotBeWrittenOrIsMissingNeedsElevation) {
    TempFolder temp;
    ASSERT_TRUE(CreateDirectoryW((temp / L"locked").c_str(), nullptr));
    {
        ImmutableFolder locked(temp / L"locked");
        ASSERT_TRUE(locked.Made()) << "chattr +i failed on the host";
        EXPECT_FALSE(CanWriteWithoutElevation(temp / L"locked"));
    }
    EXPECT_TRUE(CanWriteWithoutElevation(temp / L"locked"));
    EXPECT_FALSE(CanWriteWithoutElevation(temp / L"missing"));
}

TEST(WriteProbe, TestsCanReplaceTheProbeAndRestoreIt) {
    TempFolder temp;
    SetWriteProbeForTesting(&RefusingProbe);
    EXPECT_FALSE(CanWriteWithoutElevation(temp.Path()));
    EXPECT_EQ(probed, temp.Path());
    SetWriteProbeForTesting(nullptr);
    EXPECT_TRUE(CanWriteWithoutElevation(temp.Path()));
}
