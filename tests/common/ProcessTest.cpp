// The running program and the processes it starts.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/CommandLine.h"
#include "common/Error.h"
#include "common/HeldProgram.h"
#include "common/Paths.h"
#include "common/Process.h"
#include "common/Text.h"
#include "tests/support/ImportHook.h"
#include "tests/support/SwapAttempt.h"
#include "tests/support/TestSupport.h"

using namespace vantrel;

namespace {

constexpr char kHoldFailed[] = "Cannot hold the program.";

TEST(RunningProgramPath, IsThisTestProgram) {
    const std::wstring path = RunningProgramPath("Cannot locate program.");
    EXPECT_EQ(ParentFolder(path), vantreltest::ProgramFolder());
    EXPECT_TRUE(path.ends_with(L"\\platform_test.exe")) << WideToUtf8(path);
}

TEST(SplitCommandLine, HandsBackQuotedArgumentsUnchanged) {
    const std::wstring arguments[] = {L"C:\\Program Files\\Vantrel\\", L"say \"hi\"", L""};
    std::wstring commandLine = L"program.exe";
    for (const std::wstring& argument : arguments)
        commandLine += L" " + QuoteArgument(argument);
    EXPECT_EQ(
        SplitCommandLine(commandLine.c_str()),
        (std::vector<std::wstring>{L"program.exe", arguments[0], arguments[1], arguments[2]}));
    EXPECT_FALSE(CommandLineArguments().empty());
}

TEST(RunElevatedAndWait, ReturnsTheExitCodeOrNothingWhenNothingStarted) {
    vantreltest::TempFolder temp;
    vantreltest::WriteBytes(temp / L"file", "x");
    vantreltest::WriteBytes(temp / L"not-a-program.exe", "text");
    const std::wstring probe = vantreltest::ProgramFolder() + L"\\file-probe.exe";
    EXPECT_EQ(RunElevatedAndWait(HoldProgramFile(probe, kHoldFailed),
                                 L"write " + QuoteArgument(temp / L"file"), nullptr),
              std::optional<DWORD>(0));
    EXPECT_EQ(RunElevatedAndWait(HoldProgramFile(probe, kHoldFailed),
                                 L"write " + QuoteArgument(temp / L"missing"), nullptr),
              std::optional<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(
        RunElevatedAndWait(HoldProgramFile(temp / L"not-a-program.exe", kHoldFailed), L"", nullptr),
        std::nullopt);
}

// --- Held programs -----------------------------------------------------------
// This test program stands for each program that starts its own file again,
// elevated (the installer, the uninstaller's removal run), and file-probe.exe
// for a program copied before it is started (the uninstaller's temporary
// copy, the updater's cache copy).

std::wstring ProbeProgram() {
    return vantreltest::ProgramFolder() + L"\\file-probe.exe";
}

// Puts the running test program back under its name, whatever the case did.
class RunningProgramAside {
  public:
    RunningProgramAside() : self_(RunningProgramPath(kHoldFailed)), aside_(self_ + L".aside") {}
    ~RunningProgramAside() {
        if (moved_) {
            DeleteFileW(self_.c_str());
            MoveFileExW(aside_.c_str(), self_.c_str(), 0);
        }
    }
    bool Move() { return moved_ = MoveFileExW(self_.c_str(), aside_.c_str(), 0); }
    const std::wstring& Self() const { return self_; }
    const std::wstring& Aside() const { return aside_; }

  private:
    std::wstring self_, aside_;
    bool moved_ = false;
};

TEST(HoldRunningProgram, HoldsTheFileThisProcessRunsFromAndNoOther) {
    RunningProgramAside running;
    EXPECT_EQ(HoldRunningProgram(kHoldFailed).path, running.Self());

    // An exact copy under the name, the program renamed aside: the same
    // bytes, but not the file that runs, so there is nothing to start.
    ASSERT_TRUE(running.Move());
    ASSERT_TRUE(CopyFileW(running.Aside().c_str(), running.Self().c_str(), TRUE));
    EXPECT_EQ(vantreltest::ErrorOf([] { HoldRunningProgram(kHoldFailed); }), kHoldFailed);
}

// Another process's attempt on the program, made from inside the start call:
// after the decision, before the process exists.
std::optional<vantreltest::SwapAttempt> attempt;
std::wstring planted;
const vantreltest::ImportHook* startHook = nullptr;

BOOL WINAPI SwapThenShellExecute(SHELLEXECUTEINFOW* info) {
    // The running test program's folder is the build's: it is not renamed.
    attempt.emplace(info->lpFile, planted, false);
    return startHook->Original<decltype(&ShellExecuteExW)>()(info);
}

BOOL WINAPI SwapThenCreateProcess(LPCWSTR application, LPWSTR commandLine,
                                  LPSECURITY_ATTRIBUTES process, LPSECURITY_ATTRIBUTES thread,
                                  BOOL inherit, DWORD flags, LPVOID environment, LPCWSTR folder,
                                  LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information) {
    // The attempts start file-probe.exe through here as well, without a
    // program name.
    if (application && !attempt)
        attempt.emplace(application, planted, true);
    return startHook->Original<decltype(&CreateProcessW)>()(application, commandLine, process,
                                                            thread, inherit, flags, environment,
                                                            folder, startup, information);
}

class SwapDuringStart : public ::testing::Test {
  protected:
    void SetUp() override {
        attempt.reset();
        // Were it started in place of the program, nothing would start.
        planted = temp_ / L"planted.exe";
        vantreltest::WriteBytes(planted, "not a program");
    }
    void TearDown() override {
        attempt.reset();
        startHook = nullptr;
    }
    static void ExpectRefused() {
        ASSERT_TRUE(attempt) << "no start was made";
        EXPECT_NE(attempt->renameAside, 0u);
        EXPECT_NE(attempt->replace, 0u);
        EXPECT_NE(attempt->write, 0u);
    }

    vantreltest::TempFolder temp_;
};

TEST_F(SwapDuringStart, TheElevatedStartOfTheRunningProgramStartsThatProgram) {
    const vantreltest::ImportHook hook(L"shell32.dll", "ShellExecuteExW",
                                       reinterpret_cast<void*>(&SwapThenShellExecute));
    startHook = &hook;
    // This program again, running no test: exit code 0.
    const std::optional<DWORD> code =
        RunElevatedAndWait(HoldRunningProgram(kHoldFailed), L"--gtest_filter=-*", nullptr);
    ExpectRefused();
    EXPECT_EQ(code, std::optional<DWORD>(0));
}

TEST_F(SwapDuringStart, TheCopyWrittenIsTheCopyStarted) {
    const std::wstring target = temp_ / L"copy.exe";
    std::optional<HeldProgram> copy =
        WriteHeldCopy(HoldProgramFile(ProbeProgram(), kHoldFailed).file.get(), target, kHoldFailed);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->path, target);
    EXPECT_EQ(vantreltest::ReadBytes(target), vantreltest::ReadBytes(ProbeProgram()));
    EXPECT_EQ(vantreltest::FolderEntries(temp_.Path()),
              (std::vector<std::wstring>{L"copy.exe", L"planted.exe"}))
        << "a temporary file stayed";

    const vantreltest::ImportHook hook(L"kernel32.dll", "CreateProcessW",
                                       reinterpret_cast<void*>(&SwapThenCreateProcess));
    startHook = &hook;
    const UniqueKernelHandle process = CreateHeldProcess(
        std::move(*copy), QuoteArgument(target) + L" write " + QuoteArgument(temp_ / L"missing"),
        temp_.Path());
    ExpectRefused();
    EXPECT_NE(attempt->renameFolder, 0u);
    ASSERT_TRUE(process);
    // file-probe's own answer.
    DWORD code = 0;
    ASSERT_EQ(WaitForSingleObject(process.get(), 30000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(process.get(), &code));
    EXPECT_EQ(code, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// A link on the program's path that another process retargets after the
// hold, from inside the start call, to a folder or file of its own. The
// program it reaches there (file-probe) would move a canary; the program
// meant (file-holder) leaves it alone. A link on the way is refused by the
// hold; a file link, which this platform follows without saying so, leaves a
// final path that is not the text to start, and is refused for that.
struct PendingRetarget {
    std::wstring link, target;
};
std::optional<PendingRetarget> retarget;

BOOL WINAPI RetargetThenCreateProcess(LPCWSTR application, LPWSTR commandLine,
                                      LPSECURITY_ATTRIBUTES process, LPSECURITY_ATTRIBUTES thread,
                                      BOOL inherit, DWORD flags, LPVOID environment, LPCWSTR folder,
                                      LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information) {
    // The host shell that retargets is started through here too.
    if (const std::optional<PendingRetarget> pending = std::exchange(retarget, std::nullopt))
        vantreltest::RunHostShell(
            "ln -sfn " + vantreltest::ShellQuote(vantreltest::HostPath(pending->target)) + " " +
            vantreltest::ShellQuote(vantreltest::HostPath(pending->link)));
    return startHook->Original<decltype(&CreateProcessW)>()(application, commandLine, process,
                                                            thread, inherit, flags, environment,
                                                            folder, startup, information);
}

TEST(HoldProgramFile, ALinkOnThePathIsRefusedAndTheProgramAtItsFarEndNeverRuns) {
    const std::wstring meant = vantreltest::ProgramFolder() + L"\\file-holder.exe";
    struct Case {
        const char* name;
        bool folderLink;  // otherwise the file itself is a link beside its target
    };
    const vantreltest::ImportHook hook(L"kernel32.dll", "CreateProcessW",
                                       reinterpret_cast<void*>(&RetargetThenCreateProcess));
    startHook = &hook;
    for (const Case c : {Case{"a folder link on the way", true}, Case{"a file link", false}}) {
        SCOPED_TRACE(c.name);
        vantreltest::TempFolder temp;
        for (const wchar_t* folder : {L"near", L"far"})
            ASSERT_TRUE(CreateDirectoryW((temp / folder).c_str(), nullptr));
        vantreltest::WriteBytes(temp / L"near\\program.exe", vantreltest::ReadBytes(meant));
        vantreltest::WriteBytes(temp / L"far\\program.exe", vantreltest::ReadBytes(ProbeProgram()));
        const std::wstring canary = temp / L"canary";
        vantreltest::WriteBytes(canary, "outside the program's folder");

        std::wstring link, path;
        if (c.folderLink) {
            link = temp / L"link";
            vantreltest::MakeFolderLink(link, temp / L"near");
            path = link + L"\\program.exe";
            retarget = PendingRetarget{link, temp / L"far"};
        } else {
            link = temp / L"near\\linked.exe";
            vantreltest::MakeFolderLink(link, temp / L"near\\program.exe");
            path = link;
            retarget = PendingRetarget{link, temp / L"far\\program.exe"};
        }
        const std::string refused = vantreltest::ErrorOf([&] {
            const UniqueKernelHandle process =
                CreateHeldProcess(HoldProgramFile(path, kHoldFailed),
                                  QuoteArgument(path) + L" rename " + QuoteArgument(canary) + L" " +
                                      QuoteArgument(temp / L"moved"),
                                  temp.Path());
            if (process)
                WaitForSingleObject(process.get(), 30000);
        });
        retarget.reset();
        EXPECT_EQ(refused, kHoldFailed);
        EXPECT_TRUE(vantreltest::Exists(canary)) << "the program at the far end ran";
    }
    startHook = nullptr;
}

TEST(WriteHeldCopy, ANameAlreadyTakenIsLeftAsItIsAndNeverFollowed) {
    vantreltest::TempFolder temp;
    vantreltest::TempFolder elsewhere;
    vantreltest::WriteBytes(temp / L"file.exe", "someone else's");
    vantreltest::MakeFolderLink(temp / L"link.exe", elsewhere.Path());
    const HeldProgram source = HoldProgramFile(ProbeProgram(), kHoldFailed);
    for (const wchar_t* name : {L"file.exe", L"link.exe"}) {
        SCOPED_TRACE(WideToUtf8(name));
        EXPECT_FALSE(WriteHeldCopy(source.file.get(), temp / name, kHoldFailed));
    }
    EXPECT_EQ(vantreltest::ReadBytes(temp / L"file.exe"), "someone else's");
    EXPECT_NE(GetFileAttributesW((temp / L"link.exe").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    EXPECT_EQ(vantreltest::FolderEntries(elsewhere.Path()), std::vector<std::wstring>{});
    EXPECT_EQ(vantreltest::FolderEntries(temp.Path()),
              (std::vector<std::wstring>{L"file.exe", L"link.exe"}))
        << "a temporary file stayed";
}

BOOL WINAPI FlushFailsDiskFull(HANDLE) {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

TEST(WriteHeldCopy, ACopyThatCannotBeWrittenIsAFailureEvenWhenTheNameIsTaken) {
    vantreltest::TempFolder temp;
    vantreltest::WriteBytes(temp / L"file.exe", "someone else's");
    const HeldProgram source = HoldProgramFile(ProbeProgram(), kHoldFailed);
    const vantreltest::ImportHook hook(L"kernel32.dll", "FlushFileBuffers",
                                       reinterpret_cast<void*>(&FlushFailsDiskFull));
    // Another name would fail the same way: the caller must hear it, not try one.
    EXPECT_EQ(vantreltest::ErrorOf(
                  [&] { WriteHeldCopy(source.file.get(), temp / L"file.exe", kHoldFailed); }),
              kHoldFailed);
    EXPECT_EQ(vantreltest::ReadBytes(temp / L"file.exe"), "someone else's");
    EXPECT_EQ(vantreltest::FolderEntries(temp.Path()), std::vector<std::wstring>{L"file.exe"})
        << "a temporary file stayed";
}

}  // namespace
