// The running program and the processes it starts.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/CommandLine.h"
#include "common/Error.h"
#include "common/Paths.h"
#include "common/Process.h"
#include "common/Text.h"
#include "tests/support/TestSupport.h"

using namespace vantrel;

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
    const std::wstring probe = vantreltest::ProgramFolder() + L"\\file-probe.exe";
    EXPECT_EQ(RunElevatedAndWait(probe, L"write " + QuoteArgument(temp / L"file"), nullptr),
              std::optional<DWORD>(0));
    EXPECT_EQ(RunElevatedAndWait(probe, L"write " + QuoteArgument(temp / L"missing"), nullptr),
              std::optional<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RunElevatedAndWait(temp / L"no-such-program.exe", L"", nullptr), std::nullopt);
}
