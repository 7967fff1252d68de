#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/AtomicWrite.h"
#include "setup/InstallerMessages.h"
#include "tests/support/ImportHook.h"
#include "tests/support/TestSupport.h"

using namespace vantrel;
using vantreltest::ErrorOf;
using vantreltest::FolderEntries;
using vantreltest::ReadBytes;
using vantreltest::TempFolder;
using vantreltest::WriteBytes;

namespace {

constexpr char kCannotWrite[] = "Cannot write installation files. Choose a writable folder.";
constexpr char kCannotReplace[] = "Cannot replace a file. Close Vantrel Tessivo and try again.";

std::string Write(const std::wstring& target, const std::string& bytes) {
    return ErrorOf(
        [&] { WriteFileAtomically(target, bytes.data(), bytes.size(), kInstallerWrite); });
}

std::wstring TemporaryOf(const std::wstring& target) {
    return target + L".install-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
}

std::string Pattern(std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
    return bytes;
}

// What the replaced imports saw and how they should misbehave.
struct Calls {
    std::vector<DWORD> requested;
    int shortWriteAt = -1;  // index of the WriteFile call that writes only half
    int failWriteAt = -1;   // index of the WriteFile call that fails
    bool failFlush = false;
};
Calls calls;
vantreltest::ImportHook* writeHook = nullptr;
vantreltest::ImportHook* flushHook = nullptr;

BOOL WINAPI RecordingWriteFile(HANDLE file, LPCVOID data, DWORD length, LPDWORD written,
                               LPOVERLAPPED overlapped) {
    const int index = static_cast<int>(calls.requested.size());
    calls.requested.push_back(length);
    if (index == calls.failWriteAt) {
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    if (index == calls.shortWriteAt)
        length /= 2;
    return writeHook->Original<decltype(&WriteFile)>()(file, data, length, written, overlapped);
}

BOOL WINAPI FailingFlushFileBuffers(HANDLE file) {
    if (!calls.failFlush)
        return flushHook->Original<decltype(&FlushFileBuffers)>()(file);
    SetLastError(ERROR_IO_DEVICE);
    return FALSE;
}

class AtomicWriteCalls : public ::testing::Test {
  protected:
    AtomicWriteCalls() {
        calls = Calls{};
        writeHook = &writes_;
        flushHook = &flushes_;
    }
    ~AtomicWriteCalls() override { writeHook = flushHook = nullptr; }

  private:
    vantreltest::ImportHook writes_{L"kernel32.dll", "WriteFile",
                                    reinterpret_cast<void*>(&RecordingWriteFile)};
    vantreltest::ImportHook flushes_{L"kernel32.dll", "FlushFileBuffers",
                                     reinterpret_cast<void*>(&FailingFlushFileBuffers)};
};

}  // namespace

TEST(AtomicWrite, EmptyContentMakesAnEmptyFile) {
    TempFolder temp;
    ASSERT_EQ(
        ErrorOf([&] { WriteFileAtomically(temp / L"empty.dat", nullptr, 0, kInstallerWrite); }),
        "");
    EXPECT_EQ(ReadBytes(temp / L"empty.dat"), "");
    EXPECT_EQ(FolderEntries(temp.Path()), std::vector<std::wstring>{L"empty.dat"});
}

TEST(AtomicWrite, NewContentReplacesOldContentCompletely) {
    TempFolder temp;
    const std::wstring target = temp / L"ggml.dll";
    ASSERT_EQ(Write(target, "a longer old content that must not shine through"), "");
    ASSERT_EQ(Write(target, "short"), "");
    EXPECT_EQ(ReadBytes(target), "short");
    ASSERT_EQ(Write(target, ""), "");
    EXPECT_EQ(ReadBytes(target), "");
    EXPECT_EQ(FolderEntries(temp.Path()), std::vector<std::wstring>{L"ggml.dll"});
}

TEST(AtomicWrite, LeftoverTemporaryFileFailsTheWriteAndIsLeftAlone) {
    TempFolder temp;
    const std::wstring target = temp / L"model.bin";
    WriteBytes(target, "old");
    WriteBytes(TemporaryOf(target), "left by an earlier process");
    EXPECT_EQ(Write(target, "new"), kCannotWrite);
    EXPECT_EQ(ReadBytes(target), "old");
    EXPECT_EQ(ReadBytes(TemporaryOf(target)), "left by an earlier process");
}

TEST(AtomicWrite, MissingFolderFailsWithoutCreatingAnything) {
    TempFolder temp;
    EXPECT_EQ(Write(temp / L"missing\\file.dat", "bytes"), kCannotWrite);
    EXPECT_EQ(FolderEntries(temp.Path()), std::vector<std::wstring>{});
}

TEST(AtomicWrite, TargetHeldByAnotherProcessKeepsItsContent) {
    TempFolder temp;
    const std::wstring target = temp / L"Vantrel Tessivo.exe";
    WriteBytes(target, "the old program");
    {
        vantreltest::HeldFile held(target);
        EXPECT_EQ(Write(target, "the new program"), kCannotReplace);
        EXPECT_EQ(ReadBytes(target), "the old program");
        EXPECT_EQ(FolderEntries(temp.Path()), std::vector<std::wstring>{L"Vantrel Tessivo.exe"});
    }
    // Once the file is free the same write goes through.
    EXPECT_EQ(Write(target, "the new program"), "");
    EXPECT_EQ(ReadBytes(target), "the new program");
}

TEST(AtomicWrite, FolderInTheWayOfTheTargetFailsAndCleansUp) {
    TempFolder temp;
    ASSERT_TRUE(CreateDirectoryW((temp / L"target").c_str(), nullptr));
    EXPECT_EQ(Write(temp / L"target", "bytes"), kCannotReplace);
    EXPECT_EQ(FolderEntries(temp.Path()), std::vector<std::wstring>{L"target"});
}

TEST_F(AtomicWriteCalls, LargeContentIsWrittenInPiecesOfFourMebibytes) {
    TempFolder temp;
    const std::string bytes = Pattern(9000000);
    ASSERT_EQ(Write(temp / L"large.bin", bytes), "");
    EXPECT_EQ(calls.requested, (std::vector<DWORD>{4194304, 4194304, 611392}));
    EXPECT_TRUE(ReadBytes(temp / L"large.bin") == bytes);
    EXPECT_EQ(FolderEntries(temp.Path()), std::vector<std::wstring>{L"large.bin"});
}

TEST_F(AtomicWriteCalls, FailedShortOrUnflushedWritesLeaveTheTargetUntouched) {
    struct Case {
        const char* what;
        int shortWriteAt;
        int failWriteAt;
        bool failFlush;
    };
    for (const Case& c :
         {Case{"short second piece", 1, -1, false}, Case{"failed first piece", -1, 0, false},
          Case{"failed last piece", -1, 2, false}, Case{"failed flush", -1, -1, true}}) {
        TempFolder temp;
        const std::wstring target = temp / L"large.bin";
        calls = Calls{};
        WriteBytes(target, "old content");
        calls.requested.clear();
        calls.shortWriteAt = c.shortWriteAt;
        calls.failWriteAt = c.failWriteAt;
        calls.failFlush = c.failFlush;
        EXPECT_EQ(Write(target, Pattern(9000000)), kCannotReplace) << c.what;
        EXPECT_EQ(ReadBytes(target), "old content") << c.what;
        EXPECT_EQ(FolderEntries(temp.Path()), std::vector<std::wstring>{L"large.bin"}) << c.what;
    }
}
