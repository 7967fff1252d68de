#include <gtest/gtest.h>

#include "common/Error.h"
#include "setup/shell/Options.h"

using namespace vantrel;

namespace {

std::vector<std::wstring> Line(std::initializer_list<const wchar_t*> arguments) {
    std::vector<std::wstring> line{L"Vantrel Setup.exe"};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return line;
}

}  // namespace

TEST(OptionScan, PhotoNumbersAreReadLikeTheCLibrary) {
    for (const wchar_t* option :
         {L"--photo-375", L"--photo-0375", L"--photo-375x", L"--photo-+375", L"--photo- 375"}) {
        const PhotoPackOptions options =
            ScanPhotoPackOptions(Line({L"--install-test", L"C:\\X", option, L"E:\\p.dll"}));
        ASSERT_EQ(options.elevatedPhotoPackPaths.size(), 1u) << option;
        EXPECT_EQ(options.elevatedPhotoPackPaths.at(375), L"E:\\p.dll") << option;
    }
}

TEST(OptionScan, InvalidPhotoNumbersFailBeforeAnyMode) {
    for (const wchar_t* option : {L"--photo-379", L"--photo-372", L"--photo-", L"--photo-x375",
                                  L"--photo--375", L"--photo-99999999999", L"--photo-2147483648"}) {
        try {
            ScanPhotoPackOptions(Line({option, L"E:\\p.dll"}));
            ADD_FAILURE() << "accepted " << std::string(option, option + wcslen(option));
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), "Invalid photo pack.");
        }
    }
}

TEST(OptionScan, OptionsAnywhereLaterWinsLastIgnored) {
    const PhotoPackOptions options = ScanPhotoPackOptions(
        Line({L"--local-photo-packs", L"A", L"--Photo-375", L"E:\\ignored.dll", L"--cache-dir",
              L"D:\\cache", L"--local-photo-packs", L"B", L"--photo-373", L"E:\\one.dll",
              L"--photo-373", L"E:\\two.dll", L"--photo-379"}));
    EXPECT_EQ(options.localPhotoPackFolder, L"B");
    EXPECT_EQ(options.cacheFolder, L"D:\\cache");
    ASSERT_EQ(options.elevatedPhotoPackPaths.size(), 1u);
    EXPECT_EQ(options.elevatedPhotoPackPaths.at(373), L"E:\\two.dll");
    // An option's value is skipped, not scanned: a value that looks like an option is just a value.
    EXPECT_EQ(ScanPhotoPackOptions(Line({L"--cache-dir", L"--photo-999", L"x"})).cacheFolder,
              L"--photo-999");
}

TEST(ModeChoice, ByFirstArgumentWithItsRequiredArgument) {
    struct Case {
        std::vector<std::wstring> line;
        SetupMode mode;
    };
    const Case cases[] = {
        {Line({L"--install-elevated", L"C:\\X"}), SetupMode::kInstallElevated},
        {Line({L"--install-elevated"}), SetupMode::kWindow},
        {Line({L"--verify-embedded", L"v.txt"}), SetupMode::kVerifyEmbedded},
        {Line({L"--verify-embedded"}), SetupMode::kWindow},
        {Line({L"--verify"}), SetupMode::kVerifyFull},
        {Line({L"--verify", L"v.txt"}), SetupMode::kVerifyFull},
        {Line({L"--install-test", L"C:\\X", L"--cache-dir", L"D:\\c"}), SetupMode::kInstallTest},
        {Line({L"--install-test"}), SetupMode::kWindow},
        {Line({L"--cache-dir", L"D:\\cache"}), SetupMode::kWindow},
        {Line({L"--VERIFY"}), SetupMode::kWindow},
        {Line({}), SetupMode::kWindow},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseSetupMode(c.line), c.mode);
}
