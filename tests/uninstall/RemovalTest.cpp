// The removal of an installation, called in-process: what goes, what stays,
// the guards on shortcuts, registration and list names, and the folder forms.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "BuildSettings.h"
#include "common/ComApartment.h"
#include "common/InstallationLock.h"
#include "common/InstallFolder.h"
#include "common/Paths.h"
#include "common/Registration.h"
#include "common/ReleaseManifest.h"
#include "common/RelativeFiles.h"
#include "common/Shortcuts.h"
#include "common/SimulationSwitches.h"
#include "common/Text.h"
#include "setup/InstallerMessages.h"
#include "setup/payload/Payload.h"
#include "tests/support/ImportHook.h"
#include "tests/support/TestSupport.h"
#include "tests/uninstall/UninstallTestSupport.h"
#include "tests/updater/UpdaterTestSupport.h"
#include "uninstall/HeldInstallation.h"
#include "uninstall/Relaunch.h"
#include "uninstall/CanonicalFolder.h"
#include "uninstall/Removal.h"
#include "uninstall/UserEntries.h"
#include "updater/engine/UpdateInstallation.h"
#include "updater/transaction/UpdaterMessages.h"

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
const std::vector<std::wstring> kLeftBehind = {L"my-notes.txt", L"size-chart.csv"};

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

// Every listed file and the marker.
void FillInstallation(const std::wstring& folder) {
    for (const RemovalRow& row : RemovalList())
        vantreltest::WriteBytes(folder + L"\\" + std::wstring(row.fileName), "installed file");
    vantreltest::WriteBytes(folder + L"\\" + kInstallationMarkerName.wide, kInstallationMarker);
}

// A folder holding every listed file, the marker, a file of the user and an
// update work folder, in a clean user profile.
class Removal : public ::testing::Test {
  protected:
    void SetUp() override {
        uninstalltest::ClearUserProfile();
        ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
        FillInstallation(folder_);
        vantreltest::WriteBytes(File(L"my-notes.txt"), "the user's own");
        // An update stopped while staging: it had replaced nothing yet.
        for (const wchar_t* made : {L".vantrel-update", L".vantrel-update\\stage"})
            ASSERT_TRUE(CreateDirectoryW(File(made).c_str(), nullptr));
        vantreltest::WriteBytes(File(L".vantrel-update\\stage\\ggml.dll"), "staged");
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
    EXPECT_FALSE(Exists(File(L".vantrel-update")))
        << "an update that had replaced nothing yet goes with the installation";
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
    // A removal stopped half-way had rolled back any update before it
    // deleted a file, and removed its work folder.
    vantreltest::RemoveTree(File(L".vantrel-update"));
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

// A listed name that is a link to a folder elsewhere: the link itself goes
// where the system can delete a link (Windows), or stays and stops the
// removal (Wine, which follows a link it is asked to open itself); what it
// names stays either way, an empty folder included.
TEST_F(Removal, AListedNameThatIsAFolderLinkNeverReachesWhatTheLinkNames) {
    const struct {
        const char* what;
        const wchar_t* name;
        const char* file;  // null: the folder the link names is empty
    } cases[] = {
        {"a file of the release", L"msvcp140.dll", "canary"},
        {"a file of the release, empty folder", L"vcruntime140.dll", nullptr},
        {"a signed text", L"vantrel-release.sig", nullptr},
        {"a signed text, folder with a file", L"vantrel-update.sig", "canary"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        FillInstallation(folder_);
        const std::wstring elsewhere = temp_ / L"elsewhere";
        ASSERT_TRUE(CreateDirectoryW(elsewhere.c_str(), nullptr));
        if (each.file)
            vantreltest::WriteBytes(elsewhere + L"\\" + each.name, each.file);
        const std::wstring link = File(each.name);
        DeleteFileW(link.c_str());
        vantreltest::MakeFolderLink(link, elsewhere);

        const std::string error = ErrorOf([&] { RemoveInstallation(folder_, false); });

        ASSERT_TRUE(Exists(elsewhere)) << "the folder the link names was deleted";
        EXPECT_EQ(FolderEntries(elsewhere),
                  each.file ? std::vector<std::wstring>{each.name} : std::vector<std::wstring>{});
        const DWORD attributes = GetFileAttributesW(link.c_str());
        EXPECT_TRUE(attributes == INVALID_FILE_ATTRIBUTES ||
                    (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0);
        if (!error.empty()) {
            EXPECT_TRUE(HasInstallationMarker(folder_)) << error;
        }
        vantreltest::RunHostShell("rm -f " + vantreltest::ShellQuote(vantreltest::HostPath(link)));
        vantreltest::RemoveTree(elsewhere);
    }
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
            left.insert(left.begin(), L"extra-tool.dll");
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
    ASSERT_TRUE(Exists(scenario.installed + L"\\sample-team-roster.csv")) << "the update adds it";
    // Only the update's record names the added file: it goes with the
    // content the record gives it, and a roster of the user's that took its
    // place stays.
    struct Case {
        const char* what;
        const char* roster;  // written over the update's file, or nothing
        std::vector<std::wstring> left;
    };
    const std::vector<std::wstring> usersFiles = {L"jobs", L"my notes.txt", L"size-chart.csv",
                                                  L"vantrel-update.dat.my-copy.tmp"};
    std::vector<std::wstring> withRoster = usersFiles;
    withRoster.insert(withRoster.begin() + 2, L"sample-team-roster.csv");
    const Case cases[] = {
        {"the update's roster", nullptr, usersFiles},
        {"a roster of the user's in its place", "name,number\r\nMINE,1\r\n", withRoster},
    };
    int number = 0;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        const std::wstring folder = temp / (L"case " + std::to_wstring(++number));
        updatertest::CopyFolder(scenario.installed, folder);
        if (each.roster)
            vantreltest::WriteBytes(folder + L"\\sample-team-roster.csv", each.roster);
        // What atomic writes cut short leave, and a file of the user's that only
        // looks like one.
        for (const wchar_t* name :
             {L"vantrel-update.dat.0123456789abcdef.tmp",
              L"vantrel-update.sig.fedcba9876543210.tmp",
              L"vantrel-install.marker.00000000ffffffff.tmp", L"vantrel-update.dat.my-copy.tmp"})
            vantreltest::WriteBytes(folder + L"\\" + name, "left");
        // What an elevated update run downloaded and had not yet installed.
        const std::wstring downloads = folder + L"\\.vantrel-download";
        for (const std::wstring& made : {downloads, downloads + L"\\below"})
            ASSERT_TRUE(CreateDirectoryW(made.c_str(), nullptr));
        vantreltest::WriteBytes(downloads + L"\\latest.dat", "a manifest");
        vantreltest::WriteBytes(downloads + L"\\below\\" + std::wstring(64, L'a') + L".partial",
                                "half");

        RemoveInstallation(folder, false);

        EXPECT_EQ(FolderEntries(folder), each.left);
        EXPECT_EQ(vantreltest::ReadBytes(folder + L"\\size-chart.csv"),
                  "size,chest_cm\r\nXXL,124\r\n");
        EXPECT_TRUE(Exists(folder + L"\\jobs\\order-17.csv"));
        if (each.roster) {
            EXPECT_EQ(vantreltest::ReadBytes(folder + L"\\sample-team-roster.csv"), each.roster);
        }
    }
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

namespace {

// Names of the list that the system folder holds files of too.
const std::wstring kSharedNames[] = {L"msvcp140.dll", L"vcruntime140.dll", L"concrt140.dll"};

// Another process of the user waiting for the removal to have read the
// marker, the moment after which the folder is trusted: it then renames the
// folder (or one above it) aside and puts a link to a folder of its choosing
// in its place. The rename goes through the system's sharing rules, as
// another program's would; the link is only made when the rename worked.
struct SwapAfterTheMarkerIsRead {
    static inline std::wstring folder;
    static inline std::wstring target;
    static inline bool attempted = false;
    static inline DWORD renameError = 0;
    static inline vantreltest::ImportHook* hook = nullptr;

    static BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read,
                                LPOVERLAPPED overlapped) {
        const BOOL result =
            hook->Original<decltype(&::ReadFile)>()(file, buffer, size, read, overlapped);
        if (!attempted && FinalPathOf(file).ends_with(kInstallationMarkerName.wide)) {
            attempted = true;
            if (MoveFileExW(folder.c_str(), (folder + L"-moved").c_str(), 0))
                vantreltest::MakeFolderLink(folder, target);
            else
                renameError = GetLastError();
        }
        return result;
    }
};

TEST(RemovalSwap, AFolderSwappedForALinkAfterTheCheckSendsNoDeletionElsewhere) {
    const struct {
        const char* what;
        bool folderAbove;  // the installation's parent is swapped, not the installation
        bool elevated;
    } cases[] = {
        {"the folder", false, false},
        {"the folder above it", true, false},
        {"the folder, elevated removal", false, true},
        {"the folder above it, elevated removal", true, true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        TempFolder temp;
        const std::wstring programs = temp / L"Programs";
        const std::wstring installation = programs + L"\\Vantrel Server";
        ASSERT_TRUE(CreateDirectoryW(programs.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(installation.c_str(), nullptr));
        FillInstallation(installation);
        // Where the link leads, for either swap: files of the list's names.
        const std::wstring elsewhere = temp / L"System";
        ASSERT_TRUE(CreateDirectoryW(elsewhere.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((elsewhere + L"\\Vantrel Server").c_str(), nullptr));
        for (const std::wstring& canary : {elsewhere, elsewhere + L"\\Vantrel Server"})
            for (const std::wstring& name : kSharedNames)
                vantreltest::WriteBytes(canary + L"\\" + name, "canary");

        SwapAfterTheMarkerIsRead::folder = each.folderAbove ? programs : installation;
        SwapAfterTheMarkerIsRead::target = elsewhere;
        SwapAfterTheMarkerIsRead::attempted = false;
        SwapAfterTheMarkerIsRead::renameError = 0;
        std::string error;
        {
            const vantreltest::ScopedEnvironmentVariable administratorOnly(
                SimulationVariable(Simulation::kAdministratorOnlyFolders),
                each.elevated ? L"1" : nullptr);
            vantreltest::ImportHook hook(
                L"kernel32.dll", "ReadFile",
                reinterpret_cast<void*>(&SwapAfterTheMarkerIsRead::ReadFile));
            SwapAfterTheMarkerIsRead::hook = &hook;
            error = ErrorOf([&] {
                if (each.elevated)
                    RemoveProtectedInstallation(installation);
                else
                    RemoveInstallation(installation, false);
            });
        }
        ASSERT_TRUE(SwapAfterTheMarkerIsRead::attempted) << "the marker was never read";
        EXPECT_NE(SwapAfterTheMarkerIsRead::renameError, 0u) << "the held folder was renamed";
        for (const std::wstring& canary : {elsewhere, elsewhere + L"\\Vantrel Server"})
            for (const std::wstring& name : kSharedNames)
                EXPECT_EQ(vantreltest::ReadBytes(canary + L"\\" + name), "canary")
                    << WideToUtf8(canary + L"\\" + name);
        // Completed on the folder that was checked.
        EXPECT_EQ(error, "");
        EXPECT_EQ(FolderEntries(installation), std::vector<std::wstring>{L"size-chart.csv"});
    }
}

std::wstring KnownFolder(const KNOWNFOLDERID& id) {
    UniqueCoTaskString path;
    EXPECT_TRUE(SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, path.put())));
    return path ? std::wstring(path.get()) : std::wstring();
}

TEST(RemovalFolders, DriveRootsAndTheSystemsOwnFoldersAreRefusedInEveryMode) {
    const ComApartment com;
    const std::wstring windows = KnownFolder(FOLDERID_Windows);
    const std::wstring system = KnownFolder(FOLDERID_System);
    const std::wstring profile = KnownFolder(FOLDERID_Profile);
    // What the system folder holds under the list's names stays as it is.
    std::vector<std::string> systemFiles;
    for (const std::wstring& name : kSharedNames)
        systemFiles.push_back(Exists(system + L"\\" + name)
                                  ? vantreltest::ReadBytes(system + L"\\" + name)
                                  : std::string("-"));
    const struct {
        std::wstring folder;
        const char* sentence;
    } cases[] = {
        {L"C:\\", kRemovalDriveRootMessage},
        {windows, kRemovalSystemFolderMessage},
        {system, kRemovalSystemFolderMessage},
        {AsciiUpper(system) + L"\\", kRemovalSystemFolderMessage},
        {KnownFolder(FOLDERID_ProgramFiles), kRemovalSystemFolderMessage},
        {profile, kRemovalSystemFolderMessage},
        {ParentFolder(profile), kRemovalSystemFolderMessage},
    };
    // Even where every folder counts as the administrators' own.
    const vantreltest::ScopedEnvironmentVariable administratorOnly(
        SimulationVariable(Simulation::kAdministratorOnlyFolders), L"1");
    for (const auto& each : cases) {
        SCOPED_TRACE(WideToUtf8(each.folder));
        EXPECT_EQ(ErrorOf([&] { RemoveInstallation(each.folder, true); }), each.sentence);
        EXPECT_EQ(ErrorOf([&] { RemoveProtectedInstallation(each.folder); }), each.sentence);
    }
    const std::wstring program = vantreltest::ProgramFolder() + L"\\uninstall_removal_test.exe";
    EXPECT_EQ(RunUninstaller({program, kTestRemoveOption, system}), 1);
    for (std::size_t i = 0; i < std::size(kSharedNames); ++i)
        EXPECT_EQ(Exists(system + L"\\" + kSharedNames[i])
                      ? vantreltest::ReadBytes(system + L"\\" + kSharedNames[i])
                      : std::string("-"),
                  systemFiles[i])
            << WideToUtf8(kSharedNames[i]);
}

TEST_F(Removal, TheSilentRemovalWorksOnlyInAFolderThatAdministratorsAloneCanChange) {
    const std::wstring program = vantreltest::ProgramFolder() + L"\\uninstall_removal_test.exe";
    const std::vector<std::wstring> before = FolderEntries(folder_);
    // This platform reports every folder as the user's.
    EXPECT_EQ(ErrorOf([&] { RemoveProtectedInstallation(folder_); }),
              kNotAdministratorFolderMessage);
    EXPECT_EQ(RunUninstaller({program, kTestRemoveOption, folder_}), 1);
    EXPECT_EQ(FolderEntries(folder_), before);

    const vantreltest::ScopedEnvironmentVariable administratorOnly(
        SimulationVariable(Simulation::kAdministratorOnlyFolders), L"1");
    EXPECT_EQ(RunUninstaller({program, kTestRemoveOption, folder_}), 0);
    EXPECT_EQ(FolderEntries(folder_), kLeftBehind);
}

// Another program at work in the installation, from this thread: the lock
// an update run takes, or the folder held for writing as a work folder is.
TEST_F(Removal, AnotherProgramAtWorkInTheFolderMakesTheRemovalWaitThenRefuse) {
    enum class Holder { kLock, kWriter };
    for (const Holder holder : {Holder::kLock, Holder::kWriter}) {
        SCOPED_TRACE(holder == Holder::kLock ? "the installation lock"
                                             : "the folder held for writing");
        const std::vector<std::wstring> before = FolderEntries(folder_);
        const auto hold = [&](UniqueFile& handle, InstallationLock& lock) {
            const bool writer = holder == Holder::kWriter;
            handle.reset(CreateFileW(
                folder_.c_str(),
                writer ? FILE_LIST_DIRECTORY | FILE_ADD_FILE : FILE_READ_ATTRIBUTES,
                writer ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
            ASSERT_TRUE(handle);
            if (!writer) {
                lock = LockInstallation(handle.get(), {0, "taken"});
                handle.reset();
            }
        };
        const auto removeInAnotherThread = [&](std::string& error) {
            return std::thread(
                [&] { error = ErrorOf([&] { RemoveInstallation(folder_, false); }); });
        };
        {
            UniqueFile handle;
            InstallationLock lock;
            ASSERT_NO_FATAL_FAILURE(hold(handle, lock));
            std::string error;
            removeInAnotherThread(error).join();
            EXPECT_EQ(error, kRemovalBusyMessage);
            EXPECT_EQ(FolderEntries(folder_), before);
        }
        {
            // Let go while the removal waits: it goes ahead.
            UniqueFile handle;
            InstallationLock lock;
            ASSERT_NO_FATAL_FAILURE(hold(handle, lock));
            std::string error;
            std::thread removal = removeInAnotherThread(error);
            Sleep(1000);
            handle.reset();
            lock.reset();
            removal.join();
            EXPECT_EQ(error, "");
            EXPECT_EQ(FolderEntries(folder_), kLeftBehind);
        }
        FillInstallation(folder_);
    }
}

}  // namespace
