// The removal of an installation, called in-process: what goes, what stays,
// the guards on shortcuts, registration and list names, and the folder forms.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "common/ComApartment.h"
#include "common/InstallFolder.h"
#include "common/Registration.h"
#include "common/ReleaseManifest.h"
#include "common/Shortcuts.h"
#include "common/Text.h"
#include "setup/InstallerMessages.h"
#include "setup/payload/Payload.h"
#include "tests/support/ImportHook.h"
#include "tests/support/TestSupport.h"
#include "tests/uninstall/UninstallTestSupport.h"
#include "tests/updater/UpdaterTestSupport.h"
#include "uninstall/Relaunch.h"
#include "uninstall/Removal.h"
#include "updater/engine/UpdateInstallation.h"
#include "updater/engine/UpdaterMessages.h"

using namespace vantrel;
using vantreltest::ErrorOf;
using vantreltest::Exists;
using vantreltest::FolderEntries;
using vantreltest::TempFolder;

namespace {

constexpr char kNotInstallation[] = "This folder is not a Vantrel installation.";
constexpr char kInUse[] = "Close Vantrel Tessivo before uninstalling.";
constexpr char kUnsafe[] = "Unsafe uninstall path.";

// What a complete removal leaves in the folder of the fixture.
const std::vector<std::wstring> kLeftBehind = {L".vantrel-update", L"my-notes.txt",
                                               L"size-chart.csv"};

std::wstring AsciiUpper(std::wstring text) {
    for (wchar_t& c : text)
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    return text;
}

// Another process would hold the file the same way: reading allowed, deleting not.
UniqueFile Hold(const std::wstring& path) {
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        ADD_FAILURE() << "cannot hold the file open";
    return file;
}

// A folder holding every listed file, the marker, a file of the user and an
// update work folder, in a clean user profile.
class Removal : public ::testing::Test {
  protected:
    void SetUp() override {
        uninstalltest::ClearUserProfile();
        ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
        for (const RemovalRow& row : RemovalList())
            vantreltest::WriteBytes(File(row.fileName), "installed file");
        vantreltest::WriteBytes(File(kInstallationMarkerName.wide), kInstallationMarker);
        vantreltest::WriteBytes(File(L"my-notes.txt"), "the user's own");
        ASSERT_TRUE(CreateDirectoryW(File(L".vantrel-update").c_str(), nullptr));
        vantreltest::WriteBytes(File(L".vantrel-update\\journal.dat"), "VANTREL-TRANSACTION-1\n");
    }
    void TearDown() override {
        uninstalltest::ClearUserProfile();
        RegDeleteTreeW(HKEY_CURRENT_USER, kSiblingKey);
    }

    std::wstring File(std::wstring_view name) const { return folder_ + L"\\" + std::wstring(name); }
    std::wstring Program() const { return File(kMainProgramName.wide); }

    void AddUserEntries() {
        CreateShortcut(ShortcutPath(true), Program(), kInstallerShortcut);
        CreateShortcut(ShortcutPath(false), Program(), kInstallerShortcut);
        uninstalltest::WriteRegistration(folder_);
    }
    bool AnyUserEntry() const {
        return Exists(ShortcutPath(true)) || Exists(ShortcutPath(false)) ||
               uninstalltest::RegistrationExists();
    }
    bool AllUserEntries() const {
        return Exists(ShortcutPath(true)) && Exists(ShortcutPath(false)) &&
               uninstalltest::RegistrationExists();
    }

    static constexpr wchar_t kSiblingKey[] =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VantrelTessivo";

    const ComApartment com_;
    TempFolder temp_;
    std::wstring folder_ = temp_ / L"Vantrel Server";
};

TEST_F(Removal, RemovesListedFilesUserEntriesAndMarkerAndNothingElse) {
    AddUserEntries();
    // The updater's key beside ours is not this installation's registration.
    vantrel::UniqueRegKey sibling;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kSiblingKey, 0, nullptr, 0, KEY_WRITE, nullptr,
                              sibling.put(), nullptr),
              ERROR_SUCCESS);
    sibling.reset();

    RemoveInstallation(folder_, true);

    EXPECT_EQ(FolderEntries(folder_), kLeftBehind);
    EXPECT_EQ(vantreltest::ReadBytes(File(L"my-notes.txt")), "the user's own");
    EXPECT_TRUE(Exists(File(L".vantrel-update\\journal.dat")));
    EXPECT_FALSE(AnyUserEntry());
    EXPECT_TRUE(Exists(std::filesystem::path(ShortcutPath(false)).parent_path().wstring()))
        << "the Start-menu folder is the user's to keep";
    vantrel::UniqueRegKey key;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kSiblingKey, 0, KEY_READ, key.put()), ERROR_SUCCESS);
}

TEST_F(Removal, WithoutUserEntriesTheShortcutsAndRegistrationStay) {
    AddUserEntries();
    RemoveInstallation(folder_, false);
    EXPECT_EQ(FolderEntries(folder_), kLeftBehind);
    EXPECT_TRUE(AllUserEntries());
}

TEST_F(Removal, FilesAlreadyGoneAreSkipped) {
    for (std::size_t i = 0; i < RemovalList().size(); i += 2)
        ASSERT_TRUE(DeleteFileW(File(RemovalList()[i].fileName).c_str()));
    RemoveInstallation(folder_, false);
    EXPECT_EQ(FolderEntries(folder_), kLeftBehind);
}

TEST_F(Removal, FolderWithoutThisEditionsMarkerIsLeftAlone) {
    AddUserEntries();
    const struct {
        const char* what;
        std::string marker;  // "-" : no marker file at all
    } cases[] = {
        {"no marker", "-"},
        {"empty marker", ""},
        {"legacy marker", std::string(kLegacyInstallationMarker)},
        {"CR LF line end", "Vantrel server ID installation v1\r\n"},
        {"trailing space", "Vantrel server ID installation v1 \n"},
        {"no line end", "Vantrel server ID installation v1"},
        {"one more line", "Vantrel server ID installation v1\n\n"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        DeleteFileW(File(kInstallationMarkerName.wide).c_str());
        if (each.marker != "-")
            vantreltest::WriteBytes(File(kInstallationMarkerName.wide), each.marker);
        const std::vector<std::wstring> before = FolderEntries(folder_);
        EXPECT_EQ(ErrorOf([&] { RemoveInstallation(folder_, true); }), kNotInstallation);
        EXPECT_EQ(FolderEntries(folder_), before);
        EXPECT_TRUE(AllUserEntries());
    }
    EXPECT_EQ(ErrorOf([&] { RemoveInstallation(temp_ / L"never made", true); }), kNotInstallation);
}

TEST_F(Removal, RunningApplicationStopsItBeforeAnythingIsDeleted) {
    AddUserEntries();
    const std::vector<std::wstring> before = FolderEntries(folder_);
    {
        const UniqueFile application = Hold(Program());
        EXPECT_EQ(ErrorOf([&] { RemoveInstallation(folder_, true); }), kInUse);
        EXPECT_EQ(FolderEntries(folder_), before);
        EXPECT_TRUE(AllUserEntries());
    }
    RemoveInstallation(folder_, true);
    EXPECT_EQ(FolderEntries(folder_), kLeftBehind);
    EXPECT_FALSE(AnyUserEntry());
}

TEST_F(Removal, FileInUseHalfWayStopsThereAndASecondRunFinishes) {
    AddUserEntries();
    const auto list = RemovalList();
    const auto held = std::find_if(list.begin(), list.end(), [](const RemovalRow& row) {
        return row.fileName == L"VantrelUninstall.exe";
    });
    ASSERT_NE(held, list.end());
    {
        const UniqueFile uninstaller = Hold(File(held->fileName));
        EXPECT_EQ(ErrorOf([&] { RemoveInstallation(folder_, true); }), kInUse);
    }
    for (auto row = list.begin(); row != list.end(); ++row)
        EXPECT_EQ(Exists(File(row->fileName)), row >= held || row->keepExisting)
            << WideToUtf8(row->fileName);
    EXPECT_TRUE(HasInstallationMarker(folder_)) << "the folder must still count as an installation";
    EXPECT_TRUE(AllUserEntries());

    RemoveInstallation(folder_, true);
    EXPECT_EQ(FolderEntries(folder_), kLeftBehind);
    EXPECT_FALSE(AnyUserEntry());
}

TEST_F(Removal, ListedNameThatCannotBeDeletedStopsTheRemoval) {
    const std::wstring listed = File(L"sample-front-back.csv");
    ASSERT_TRUE(DeleteFileW(listed.c_str()));
    ASSERT_TRUE(CreateDirectoryW(listed.c_str(), nullptr));
    EXPECT_EQ(ErrorOf([&] { RemoveInstallation(folder_, false); }), kInUse);
    EXPECT_TRUE(HasInstallationMarker(folder_));
    EXPECT_TRUE(Exists(File(L"sample-size-chart.csv")));

    ASSERT_TRUE(RemoveDirectoryW(listed.c_str()));
    vantreltest::WriteBytes(listed, "read-only");
    ASSERT_TRUE(SetFileAttributesW(listed.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(ErrorOf([&] { RemoveInstallation(folder_, false); }), kInUse);
    EXPECT_TRUE(HasInstallationMarker(folder_));
    SetFileAttributesW(listed.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Removal, ReadOnlyMarkerIsRemovedAsWell) {
    ASSERT_TRUE(
        SetFileAttributesW(File(kInstallationMarkerName.wide).c_str(), FILE_ATTRIBUTE_READONLY));
    RemoveInstallation(folder_, false);
    EXPECT_EQ(FolderEntries(folder_), kLeftBehind);
}

TEST_F(Removal, NamesThatLeaveTheFolderStopTheRemovalWhereTheyStand) {
    ASSERT_TRUE(CreateDirectoryW(File(L"sub").c_str(), nullptr));
    vantreltest::WriteBytes(File(L"sub\\x.txt"), "below");
    vantreltest::WriteBytes(temp_ / L"outside.txt", "above");
    vantreltest::WriteBytes(File(L"a.txt"), "a");
    const std::wstring absolute = temp_ / L"outside.txt";
    const std::wstring unsafeNames[] = {L"..\\outside.txt", L"sub\\x.txt", L"sub/x.txt", absolute};
    for (const std::wstring& name : unsafeNames) {
        SCOPED_TRACE(WideToUtf8(name));
        vantreltest::WriteBytes(File(L"a.txt"), "a");
        vantreltest::WriteBytes(File(L"b.txt"), "b");
        const RemovalRow list[] = {{L"a.txt", false}, {name, false}, {L"b.txt", false}};
        EXPECT_EQ(ErrorOf([&] { RemoveInstallation(folder_, false, list); }), kUnsafe);
        EXPECT_FALSE(Exists(File(L"a.txt"))) << "rows before the unsafe one are done";
        EXPECT_TRUE(Exists(File(L"b.txt")));
        EXPECT_TRUE(Exists(File(L"sub\\x.txt")));
        EXPECT_TRUE(Exists(temp_ / L"outside.txt"));
        EXPECT_TRUE(HasInstallationMarker(folder_));
    }
}

TEST_F(Removal, CanonicalFolderIsTheFolderAsStoredOnDisk) {
    ASSERT_TRUE(CreateDirectoryW(File(L"sub").c_str(), nullptr));
    vantreltest::MakeFolderLink(temp_ / L"link", folder_);
    std::wstring forward = folder_;
    std::replace(forward.begin(), forward.end(), L'\\', L'/');
    const struct {
        std::wstring spelling;
        std::wstring canonical;
    } cases[] = {
        {folder_, folder_},
        {folder_ + L"\\", folder_},
        {forward, folder_},
        {AsciiUpper(folder_), folder_},
        {folder_ + L"\\sub\\..\\.", folder_},
        {temp_ / L"link", folder_},
        {temp_ / L"link\\sub", folder_ + L"\\sub"},
        {folder_ + L"\\new\\..\\more", folder_ + L"\\more"},
        {folder_ + L"\\new\\deeper", folder_ + L"\\new\\deeper"},
        {L"C:\\", L"C:\\"},
    };
    for (const auto& each : cases)
        EXPECT_EQ(CanonicalFolder(each.spelling), each.canonical) << WideToUtf8(each.spelling);

    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(temp_.Path().c_str()));
    EXPECT_EQ(CanonicalFolder(L"Vantrel Server"), folder_);
    EXPECT_EQ(CanonicalFolder(L"link\\..\\Vantrel Server"), folder_);
    SetCurrentDirectoryW(previous);
}

TEST_F(Removal, RemovalThroughALinkActsOnTheRealFolderAndItsEntries) {
    AddUserEntries();
    vantreltest::MakeFolderLink(temp_ / L"link", folder_);
    RemoveInstallation(AsciiUpper(temp_ / L"link"), true);
    EXPECT_EQ(FolderEntries(folder_), kLeftBehind);
    EXPECT_FALSE(AnyUserEntry());
}

TEST_F(Removal, ShortcutGoesOnlyWhenItPointsAtThisProgram) {
    const std::wstring desktop = ShortcutPath(true);
    const struct {
        const char* what;
        std::wstring target;  // empty: not a shortcut at all
        bool removed;
    } cases[] = {
        {"this program", Program(), true},
        {"this program in other letter case", AsciiUpper(Program()), true},
        {"another installation", temp_ / L"Other\\Vantrel Tessivo.exe", false},
        {"another program in this folder", File(L"Vantrel Updater.exe"), false},
        {"unreadable file", L"", false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        if (each.target.empty()) {
            vantreltest::WriteBytes(desktop, "not a shell link");
        } else {
            CreateShortcut(desktop, each.target, kInstallerShortcut);
            ASSERT_EQ(uninstalltest::ShortcutTarget(desktop), each.target)
                << "the link must keep the text as given";
        }
        EXPECT_EQ(ErrorOf([&] { RemoveShortcutTo(desktop, Program()); }), "");
        EXPECT_EQ(Exists(desktop), !each.removed);
        DeleteFileW(desktop.c_str());
    }
    EXPECT_EQ(ErrorOf([&] { RemoveShortcutTo(desktop, Program()); }), "")
        << "no shortcut is no failure";
}

TEST_F(Removal, RegistrationGoesOnlyWhenItNamesThisFolder) {
    const struct {
        const char* what;
        std::wstring location;
        DWORD type;
        bool removed;
    } cases[] = {
        {"this folder", folder_, REG_SZ, true},
        {"this folder in other letter case", AsciiUpper(folder_), REG_SZ, true},
        {"this folder with a trailing backslash", folder_ + L"\\", REG_SZ, false},
        {"another folder", temp_ / L"Other", REG_SZ, false},
        {"not a plain string", folder_, REG_EXPAND_SZ, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        uninstalltest::WriteRegistration(each.location, each.type);
        EXPECT_EQ(ErrorOf([&] { RemoveRegistration(folder_); }), "");
        EXPECT_EQ(uninstalltest::RegistrationExists(), !each.removed);
        RegDeleteTreeW(HKEY_CURRENT_USER, kRegistrationKey);
    }
    EXPECT_EQ(ErrorOf([&] { RemoveRegistration(folder_); }), "") << "no registration is no failure";
}

TEST_F(Removal, OtherInstallationsEntriesStayThroughAWholeRemoval) {
    const std::wstring other = temp_ / L"Other";
    CreateShortcut(ShortcutPath(true), other + L"\\Vantrel Tessivo.exe", kInstallerShortcut);
    CreateShortcut(ShortcutPath(false), AsciiUpper(Program()), kInstallerShortcut);
    uninstalltest::WriteRegistration(folder_ + L"\\");
    RemoveInstallation(folder_, true);
    EXPECT_EQ(FolderEntries(folder_), kLeftBehind);
    EXPECT_TRUE(Exists(ShortcutPath(true)));
    EXPECT_FALSE(Exists(ShortcutPath(false)));
    EXPECT_TRUE(uninstalltest::RegistrationExists());
}

// A release manifest of this edition naming a program that is not on the
// list, signed by the build's key unless the case says otherwise.
TEST_F(Removal, TheReleaseManifestAddsItsNamesOnlyWhenItVerifiesAsAWhole) {
    const std::string digest(64, 'a');
    const std::string plain = BuildReleaseManifest(
        "7.81", settings::kEdition, {{digest, "Vantrel Tessivo.exe"}, {digest, "extra-tool.dll"}});
    const std::string withPath = BuildReleaseManifest(
        "7.81", settings::kEdition, {{digest, "extra-tool.dll"}, {digest, "..\\outside-tool.dll"}});
    const std::vector<std::string> signatures = updatertest::SignWithBuildKey({plain, withPath});
    const struct {
        const char* name;
        std::string manifest, signature;
        bool extraRemoved;
    } cases[] = {
        {"signed", plain, signatures[0], true},
        {"signed for another text", plain, signatures[1], false},
        {"signed, naming a path", withPath, signatures[1], false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const RemovalRow& row : RemovalList())
            vantreltest::WriteBytes(File(row.fileName), "installed file");
        vantreltest::WriteBytes(File(kReleaseManifestName.wide), c.manifest);
        vantreltest::WriteBytes(File(kReleaseSignatureName.wide), c.signature);
        vantreltest::WriteBytes(File(L"extra-tool.dll"), "a later release's library");
        vantreltest::WriteBytes(temp_ / L"outside-tool.dll", "not this folder's");
        vantreltest::WriteBytes(File(kInstallationMarkerName.wide), kInstallationMarker);

        RemoveInstallation(folder_, false);

        std::vector<std::wstring> left = kLeftBehind;
        if (!c.extraRemoved)
            left.insert(left.begin() + 1, L"extra-tool.dll");
        EXPECT_EQ(FolderEntries(folder_), left);
        EXPECT_TRUE(Exists(temp_ / L"outside-tool.dll"));
        vantreltest::WriteBytes(File(kInstallationMarkerName.wide), kInstallationMarker);
    }
}

TEST(UpdatedRemoval, AnUpdatedFolderEndsWithOnlyTheKeptFileAndTheUsersFiles) {
    TempFolder temp;
    const updatertest::UpdateScenario scenario = updatertest::MakeUpdateScenario(temp.Path());
    InstallUpdate(scenario.installed, scenario.parsed, scenario.cache,
                  BuiltInReleaseKey(kUpdaterSignature), [](const std::wstring&) {});
    const std::wstring& folder = scenario.installed;
    ASSERT_TRUE(Exists(folder + L"\\sample-team-roster.csv")) << "the update adds it";
    // What atomic writes cut short leave, and a file of the user's that only
    // looks like one.
    for (const wchar_t* name :
         {L"vantrel-update.dat.0123456789abcdef.tmp", L"vantrel-update.sig.fedcba9876543210.tmp",
          L"vantrel-install.marker.00000000ffffffff.tmp", L"vantrel-update.dat.my-copy.tmp"})
        vantreltest::WriteBytes(folder + L"\\" + name, "left");

    RemoveInstallation(folder, false);

    EXPECT_EQ(FolderEntries(folder),
              (std::vector<std::wstring>{L"jobs", L"my notes.txt", L"size-chart.csv",
                                         L"vantrel-update.dat.my-copy.tmp"}));
    EXPECT_EQ(vantreltest::ReadBytes(folder + L"\\size-chart.csv"), "size,chest_cm\r\nXXL,124\r\n");
    EXPECT_TRUE(Exists(folder + L"\\jobs\\order-17.csv"));
}

TEST(RemovalList, IsTheInstallersCatalogueWithoutItsPayload) {
    const auto list = RemovalList();
    const auto catalogue = PayloadCatalogue();
    ASSERT_EQ(list.size(), catalogue.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].fileName, catalogue[i].fileName) << "row " << i;
        EXPECT_EQ(list[i].keepExisting, catalogue[i].keepExisting) << "row " << i;
    }
    EXPECT_EQ(list.front().fileName, kMainProgramName.wide)
        << "a running application must stop the removal at once";
}

TEST(ProcessIdArgument, ReadsLikeAnUnsignedDecimal) {
    const struct {
        const wchar_t* text;
        DWORD id;
    } readable[] = {
        {L"1234", 1234},
        {L"  42", 42},
        {L"\t+7", 7},
        {L"12abc", 12},
        {L"0", 0},
        {L"007", 7},
        {L"4294967295", 4294967295u},
        {L"-1", 4294967295u},
        {L"12 34", 12},
        {L"0x10", 0},
    };
    for (const auto& each : readable)
        EXPECT_EQ(ParseProcessId(each.text), each.id) << WideToUtf8(each.text);

    const struct {
        const wchar_t* text;
        const char* message;
    } refused[] = {
        {L"", "invalid stoul argument"},
        {L"abc", "invalid stoul argument"},
        {L"-", "invalid stoul argument"},
        {L" +x1", "invalid stoul argument"},
        {L"4294967296", "stoul argument out of range"},
        {L"99999999999999999999999", "stoul argument out of range"},
    };
    for (const auto& each : refused)
        EXPECT_EQ(ErrorOf([&] { ParseProcessId(each.text); }), each.message)
            << WideToUtf8(each.text);
}

TEST(ProbeLocation, IsTheNearestFolderThatExists) {
    TempFolder temp;
    ASSERT_TRUE(CreateDirectoryW((temp / L"A").c_str(), nullptr));
    EXPECT_EQ(ProbeLocation(temp / L"A"), temp / L"A");
    EXPECT_EQ(ProbeLocation(temp / L"A\\B\\C"), temp / L"A");
    vantreltest::MakeFolderLink(temp / L"link", temp / L"A");
    EXPECT_EQ(ProbeLocation(temp / L"link\\B"), temp / L"link")
        << "a folder link is a folder that exists";
    EXPECT_EQ(ProbeLocation(L"Q:\\no drive\\Vantrel"), L"") << "nothing to probe: needs elevation";
    EXPECT_EQ(ProbeLocation(L""), L"");
}

}  // namespace

namespace {

[[noreturn]] HANDLE WINAPI OutOfMemoryFile(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD,
                                           DWORD, HANDLE) {
    throw std::bad_alloc();
}

std::vector<std::wstring> shownBoxes;

int WINAPI TakeMessageBox(HWND, LPCWSTR text, LPCWSTR caption, UINT) {
    shownBoxes.push_back(std::wstring(caption) + L": " + text);
    return IDOK;
}

}  // namespace

// Memory running out (or anything else that is not the system's error) ends
// a run as its own failures do: a sentence in the failure box and exit code 1,
// or only the exit code for the silent removal.
TEST(UninstallerRuns, UnexpectedFailureEndsTheRunWithASentence) {
    TempFolder temp;
    const std::wstring program = vantreltest::ProgramFolder() + L"\\uninstall_removal_test.exe";
    const std::wstring failureBox =
        L"Uninstall error: Not enough memory. Close other programs and retry.";
    const struct {
        const char* run;
        std::vector<std::wstring> arguments;
        std::vector<std::wstring> boxes;
    } cases[] = {
        {"interactive start", {program}, {failureBox}},
        {"removal run", {program, kRemoveOption, temp.Path(), L"0"}, {failureBox}},
        {"silent removal", {program, kTestRemoveOption, temp.Path()}, {}},
    };
    vantreltest::ImportHook boxes(L"user32.dll", "MessageBoxW",
                                  reinterpret_cast<void*>(&TakeMessageBox));
    for (const auto& each : cases) {
        SCOPED_TRACE(each.run);
        shownBoxes.clear();
        int code = -1;
        {
            // Every run opens a file early: the marker, the probe or the folder.
            vantreltest::ImportHook files(L"kernel32.dll", "CreateFileW",
                                          reinterpret_cast<void*>(&OutOfMemoryFile));
            EXPECT_NO_THROW(code = RunUninstaller(each.arguments));
        }
        EXPECT_EQ(code, 1);
        EXPECT_EQ(shownBoxes, each.boxes);
    }
}
