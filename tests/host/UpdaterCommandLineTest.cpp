#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "updater/shell/UpdaterCommandLine.h"

using vantrel::ReadUpdaterCommandLine;

TEST(UpdaterCommandLine, FolderAndCheckAreTwoIndependentRules) {
    struct Case {
        std::vector<std::wstring> arguments;  // after the program
        std::optional<std::wstring> folder;
        bool check;
    };
    const Case cases[] = {
        {{}, std::nullopt, false},
        {{L"--folder", L"C:\\Apps\\Vantrel\\", L"--check"}, L"C:\\Apps\\Vantrel\\", true},
        {{L"--folder", L"relative dir"}, L"relative dir", false},
        {{L"--folder", L""}, L"", false},
        // The check rule does not need "--folder" before it.
        {{L"--other", L"C:\\x", L"--check"}, std::nullopt, true},
        {{L"--folder", L"C:\\x", L"--later"}, L"C:\\x", false},
        // Whole and case-sensitive comparisons.
        {{L"--Folder", L"C:\\x", L"--check"}, std::nullopt, true},
        {{L"--folder", L"C:\\x", L"--CHECK"}, L"C:\\x", false},
        {{L"--folder=C:\\x"}, std::nullopt, false},
        // Any other count: neither rule.
        {{L"--folder"}, std::nullopt, false},
        {{L"--check"}, std::nullopt, false},
        {{L"--folder", L"C:\\x", L"--check", L"--check"}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        std::vector<std::wstring> arguments{L"Vantrel Updater.exe"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const vantrel::UpdaterOptions options = ReadUpdaterCommandLine(arguments);
        SCOPED_TRACE(testing::PrintToString(c.arguments.size()) + " arguments");
        EXPECT_EQ(options.folder, c.folder);
        EXPECT_EQ(options.checkAtStart, c.check);
    }
}

TEST(UpdaterCommandLine, RelaunchParametersQuoteTheFolderForTheSplitter) {
    EXPECT_EQ(vantrel::RelaunchParameters(L"C:\\Program Files\\Vantrel Tessivo"),
              L"--folder \"C:\\Program Files\\Vantrel Tessivo\" --check");
    // A run of backslashes at the end is doubled before the closing quote.
    EXPECT_EQ(vantrel::RelaunchParameters(L"D:\\Apps\\\\"),
              L"--folder \"D:\\Apps\\\\\\\\\" --check");
}
