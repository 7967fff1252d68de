// Whole installations run in-process, with this build's payload embedded as
// the installer carries it: what one installation leaves in the process must
// not decide what the next one writes.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "common/Text.h"
#include "setup/engine/InstallSequence.h"
#include "setup/payload/Payload.h"
#include "tests/support/TestSupport.h"

using namespace vantrel;
using vantreltest::ErrorOf;
using vantreltest::TempFolder;

namespace {

const std::wstring kPayload = vantreltest::PayloadFolder();

std::wstring PayloadFile(std::wstring_view name) {
    return kPayload + L"\\" + std::wstring(name);
}

class InstallSequence : public ::testing::Test {
  protected:
    void SetUp() override { ResetPhotoPacks(); }
    // Closes the packs the installations left mapped, so that their folders go.
    void TearDown() override { ResetPhotoPacks(); }
    TempFolder temp_;
};

}  // namespace

TEST_F(InstallSequence, RetryIntoAnotherFolderWritesEveryPhotoPack) {
    // Folder A holds every pack, so they are used where they are; a folder in
    // the place of a catalogue file makes the installation fail after that.
    const std::wstring first = temp_ / L"A";
    const std::wstring second = temp_ / L"B";
    ASSERT_TRUE(CreateDirectoryW(first.c_str(), nullptr));
    for (const PhotoPackEntry& pack : PhotoPackTable())
        ASSERT_TRUE(CopyFileW(PayloadFile(pack.fileName).c_str(),
                              (first + L"\\" + std::wstring(pack.fileName)).c_str(), TRUE));
    ASSERT_TRUE(CreateDirectoryW((first + L"\\START-HERE-Hinglish.txt").c_str(), nullptr));
    // Nothing in the cache and no server: a pack can only come from a folder.
    ProcessPhotoPackSources().cacheFolder = temp_ / L"empty-cache";

    EXPECT_EQ(ErrorOf([&] { InstallIntoFolder(first, false, false); }),
              "Cannot replace a file. Close Vantrel Tessivo and try again.");
    ASSERT_EQ(ErrorOf([&] { InstallIntoFolder(second, false, false); }), "");
    for (const PhotoPackEntry& pack : PhotoPackTable()) {
        const std::wstring installed = second + L"\\" + std::wstring(pack.fileName);
        ASSERT_TRUE(vantreltest::Exists(installed)) << WideToUtf8(pack.fileName);
        EXPECT_EQ(vantreltest::ReadBytes(installed),
                  vantreltest::ReadBytes(PayloadFile(pack.fileName)))
            << WideToUtf8(pack.fileName);
    }
}
