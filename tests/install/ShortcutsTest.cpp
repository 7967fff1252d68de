#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>

#include "common/ComApartment.h"
#include "common/Shortcuts.h"
#include "common/UniqueHandle.h"
#include "setup/InstallerMessages.h"
#include "tests/support/TestSupport.h"

using namespace vantrel;
using vantreltest::ErrorOf;
using vantreltest::TempFolder;

namespace {

struct LinkProperties {
    std::wstring path;
    std::wstring workingFolder;
    std::wstring description;
    std::wstring iconPath;
    int iconIndex = -1;
    std::wstring arguments;
};

LinkProperties ReadShortcut(const std::wstring& shortcut) {
    ComPtr<IShellLinkW> link;
    EXPECT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                           IID_IShellLinkW, link.put())));
    ComPtr<IPersistFile> file;
    EXPECT_TRUE(SUCCEEDED(link->QueryInterface(IID_IPersistFile, file.put())));
    EXPECT_TRUE(SUCCEEDED(file->Load(shortcut.c_str(), STGM_READ)));
    wchar_t text[MAX_PATH * 2] = {};
    LinkProperties properties;
    if (SUCCEEDED(link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH)))
        properties.path = text;
    if (SUCCEEDED(link->GetWorkingDirectory(text, MAX_PATH)))
        properties.workingFolder = text;
    if (SUCCEEDED(link->GetDescription(text, MAX_PATH)))
        properties.description = text;
    if (SUCCEEDED(link->GetIconLocation(text, MAX_PATH, &properties.iconIndex)))
        properties.iconPath = text;
    if (SUCCEEDED(link->GetArguments(text, MAX_PATH)))
        properties.arguments = text;
    return properties;
}

std::wstring KnownFolder(REFKNOWNFOLDERID id) {
    UniqueCoTaskString folder;
    EXPECT_TRUE(SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, folder.put())));
    return folder ? folder.get() : L"";
}

// An installed main program: a real program, since the shell link object
// looks at its target.
std::wstring InstallProgram(const TempFolder& temp, const std::wstring& folder) {
    EXPECT_TRUE(CreateDirectoryW((temp / folder).c_str(), nullptr));
    const std::wstring program = temp / (folder + L"\\Vantrel Tessivo.exe");
    vantreltest::WriteBytes(program, vantreltest::ReadBytes(vantreltest::StandIn(L"7.80.0.0")));
    return program;
}

class Shortcuts : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(com_.Initialised()); }
    const ComApartment com_;
};

}  // namespace

TEST_F(Shortcuts, PathsAreTheUsersStartMenuAndDesktop) {
    EXPECT_EQ(ShortcutPath(false), KnownFolder(FOLDERID_Programs) +
                                       L"\\Vantrel Tessivo Server\\Vantrel Tessivo Server.lnk");
    EXPECT_EQ(ShortcutPath(true), KnownFolder(FOLDERID_Desktop) + L"\\Vantrel Tessivo Server.lnk");
}

// The shortcuts are written into a copy of the Start menu layout in a
// temporary folder: the real one is shared by every suite of the test run.
TEST_F(Shortcuts, ShortcutPointsAtTheProgramAndCreatesItsFolder) {
    TempFolder temp;
    const std::wstring program = InstallProgram(temp, L"App");
    const std::wstring shortcut =
        temp / L"Start Menu\\Programs\\Vantrel Tessivo Server\\Vantrel Tessivo Server.lnk";

    ASSERT_EQ(ErrorOf([&] { CreateShortcut(shortcut, program, kInstallerShortcut); }), "");
    const LinkProperties link = ReadShortcut(shortcut);
    EXPECT_EQ(link.path, program);
    EXPECT_EQ(link.workingFolder, temp / L"App");
    EXPECT_EQ(link.description, L"Vantrel Tessivo");
    EXPECT_EQ(link.iconPath, program);
    EXPECT_EQ(link.iconIndex, 0);
    EXPECT_EQ(link.arguments, L"");
}

TEST_F(Shortcuts, ReinstallingElsewhereReplacesTheShortcut) {
    TempFolder temp;
    const std::wstring first = InstallProgram(temp, L"First");
    const std::wstring second = InstallProgram(temp, L"Second");
    const std::wstring shortcut = temp / L"Vantrel Tessivo Server.lnk";

    ASSERT_EQ(ErrorOf([&] { CreateShortcut(shortcut, first, kInstallerShortcut); }), "");
    ASSERT_EQ(ErrorOf([&] { CreateShortcut(shortcut, second, kInstallerShortcut); }), "");
    const LinkProperties link = ReadShortcut(shortcut);
    EXPECT_EQ(link.path, second);
    EXPECT_EQ(link.workingFolder, temp / L"Second");
    EXPECT_EQ(link.iconPath, second);
}

TEST_F(Shortcuts, FailuresNameWhatWentWrong) {
    TempFolder temp;
    const std::wstring program = InstallProgram(temp, L"App");
    vantreltest::WriteBytes(temp / L"file", "a file where a folder should be");
    const std::string folderError =
        ErrorOf([&] { CreateShortcut(temp / L"file\\Sub\\x.lnk", program, kInstallerShortcut); });
    EXPECT_EQ(folderError.rfind("create_directories: ", 0), 0u) << folderError;

    ASSERT_TRUE(CreateDirectoryW((temp / L"taken.lnk").c_str(), nullptr));
    EXPECT_EQ(ErrorOf([&] { CreateShortcut(temp / L"taken.lnk", program, kInstallerShortcut); }),
              "Cannot save shortcut.");
}
