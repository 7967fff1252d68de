// The administrator copy learns everything from its command line, so each
// path must come back from the copy's argument splitting exactly as written.
#include <windows.h>
#include <shellapi.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Process.h"
#include "setup/shell/InstallWorker.h"

namespace {

std::vector<std::wstring> SplitAsTheCopyDoes(const std::wstring& parameters) {
    // The program path comes first on a real command line.
    return vantrel::SplitCommandLine((L"\"C:\\Setup\\Vantrel Setup.exe\" " + parameters).c_str());
}

TEST(ElevatedParametersTest, ReadsAsTheDocumentedExample) {
    const std::wstring parameters = vantrel::ElevatedParameters(
        L"C:\\Program Files\\Vantrel Tessivo Server", {{373, L"C:\\Cache\\pack 373.dll"}});
    EXPECT_EQ(parameters,
              L"--install-elevated \"C:\\Program Files\\Vantrel Tessivo Server\" "
              L"--photo-373 \"C:\\Cache\\pack 373.dll\"");
}

TEST(ElevatedParametersTest, EveryPathSurvivesTheCopysArgumentSplitting) {
    const std::wstring folders[] = {
        L"C:\\Program Files\\Vantrel Tessivo Server",
        L"C:\\Program Files\\Vantrel Tessivo Server\\",
        L"D:\\two trailing\\\\",
        L"\\\\server\\share\\Vantrel",
        L"C:\\tab\there\\and  double  spaces",
    };
    // Given out of order: the copy must see them by ascending identifier.
    const std::map<std::uint32_t, std::wstring> packs = {
        {378, L"C:\\Users\\A B\\AppData\\Local\\cache\\ff00"},
        {373, L"E:\\packs\\vantrel-photo-230.dll"},
        {375, L"E:\\packs with space\\"},
    };
    for (const std::wstring& folder : folders) {
        const std::vector<std::wstring> arguments =
            SplitAsTheCopyDoes(vantrel::ElevatedParameters(folder, packs));
        const std::vector<std::wstring> expected = {
            L"C:\\Setup\\Vantrel Setup.exe",
            L"--install-elevated",
            folder,
            L"--photo-373",
            L"E:\\packs\\vantrel-photo-230.dll",
            L"--photo-375",
            L"E:\\packs with space\\",
            L"--photo-378",
            L"C:\\Users\\A B\\AppData\\Local\\cache\\ff00",
        };
        EXPECT_EQ(arguments, expected);
    }
}

TEST(ElevatedParametersTest, NoPacksMeansOnlyTheFolder) {
    EXPECT_EQ(vantrel::ElevatedParameters(L"C:\\X\\", {}), L"--install-elevated \"C:\\X\\\\\"");
}

}  // namespace
