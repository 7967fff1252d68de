// End-to-end runs of VantrelUninstall.exe against installations made by the
// built installer, with its message boxes answered as a user would.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "common/ComApartment.h"
#include "common/InstallFolder.h"
#include "common/InstallationLock.h"
#include "common/Shortcuts.h"
#include "common/SimulationSwitches.h"
#include "common/Text.h"
#include "setup/InstallerMessages.h"
#include "setup/engine/InstallSequence.h"
#include "setup/engine/UserData.h"
#include "tests/support/TestSupport.h"
#include "tests/uninstall/UninstallTestSupport.h"
#include "uninstall/HeldInstallation.h"
#include "uninstall/Relaunch.h"
#include "updater/rules/TransactionJournal.h"

using namespace vantrel;
using uninstalltest::AnswerBox;
using uninstalltest::Child;
using vantreltest::Exists;
using vantreltest::FolderEntries;
using vantreltest::TempFolder;

namespace {

const std::wstring kPayload = vantreltest::PayloadFolder();

constexpr wchar_t kConfirmCaption[] = L"Vantrel uninstall";
constexpr wchar_t kConfirmText[] =
    L"Uninstall Vantrel Tessivo?\n\nSaved charts, jobs and login settings will be retained.";
constexpr wchar_t kCompleteCaption[] = L"Uninstall complete";
constexpr wchar_t kCompleteText[] =
    L"Vantrel Tessivo was uninstalled.\nSaved charts, jobs and login settings are retained.";
constexpr wchar_t kErrorCaption[] = L"Uninstall error";

// Every box must come well within the 15 seconds that the removal run would
// wait for a parent that is still running: runs with a finished parent
// therefore also show that they did not wait for it.
constexpr DWORD kBoxMilliseconds = 10000;
constexpr DWORD kExitMilliseconds = 20000;

// What a complete removal leaves in the installation folder.
const std::vector<std::wstring> kLeftBehind = {L"my-notes.txt", L"size-chart.csv"};

std::wstring BuiltProgram(const wchar_t* name) {
    return vantreltest::ProgramFolder() + L"\\" + name;
}

// A fresh installation made by the installer's unattended mode followed by
// the per-user steps, as the installer's window makes it, plus what a user
// adds: a file of their own and an update work folder.
class Uninstaller : public ::testing::Test {
  protected:
    void SetUp() override {
        uninstalltest::ClearUserProfile();
        Child setup = Child::Start(BuiltProgram(L"Vantrel Setup.exe"),
                                   {L"--install-test", folder_, L"--local-photo-packs", kPayload});
        ASSERT_EQ(setup.Wait(60000), 0u) << "the installer failed";
        CompletePerUserSetup(folder_, true);
        vantreltest::WriteBytes(File(L"my-notes.txt"), "the user's own");
        ASSERT_TRUE(CreateDirectoryW(File(L".vantrel-update").c_str(), nullptr));
        vantreltest::WriteBytes(File(L".vantrel-update\\journal.dat"), JournalText({}));
        ASSERT_TRUE(UserEntriesPresent());
        installed_ = FolderEntries(folder_);

        // Runs that are not the interactive start come from a copy outside the
        // folder, as the real removal run does; its folder holds no marker.
        ASSERT_TRUE(CreateDirectoryW((temp_ / L"runner").c_str(), nullptr));
        ASSERT_TRUE(
            CopyFileW(BuiltProgram(L"VantrelUninstall.exe").c_str(), runner_.c_str(), TRUE));
        finishedParent_ =
            Child::Start(BuiltProgram(L"uninstall-parent-stand-in.exe"), {runner_, L"0"});
        ASSERT_EQ(finishedParent_.Wait(kExitMilliseconds), 0u);
    }

    void TearDown() override {
        // A failed case may leave a run waiting on a box; answer it so that it ends.
        while (AnswerBox(kErrorCaption, IDOK, 0) || AnswerBox(kCompleteCaption, IDOK, 0) ||
               AnswerBox(kConfirmCaption, IDNO, 0)) {
        }
        for (DWORD id : interactiveStarts_)
            for (const std::wstring& copy : uninstalltest::TemporaryCopies(id))
                DeleteFileW(copy.c_str());
        uninstalltest::ClearUserProfile();
    }

    std::wstring File(std::wstring_view name) const { return folder_ + L"\\" + std::wstring(name); }

    static bool UserEntriesPresent() {
        const bool desktop = Exists(ShortcutPath(true));
        const bool startMenu = Exists(ShortcutPath(false));
        const bool registration = uninstalltest::RegistrationExists();
        EXPECT_TRUE(desktop && startMenu && registration)
            << "Desktop " << desktop << ", Start menu " << startMenu << ", registration "
            << registration;
        return desktop && startMenu && registration;
    }
    static bool AnyUserEntry() {
        return Exists(ShortcutPath(true)) || Exists(ShortcutPath(false)) ||
               uninstalltest::RegistrationExists();
    }

    void ExpectRemoved() const {
        EXPECT_EQ(FolderEntries(folder_), kLeftBehind);
        EXPECT_EQ(vantreltest::ReadBytes(File(L"my-notes.txt")), "the user's own");
        EXPECT_FALSE(Exists(File(L".vantrel-update")))
            << "an update that had replaced nothing yet goes with the installation";
        EXPECT_FALSE(AnyUserEntry());
        EXPECT_TRUE(Exists(UserDataFolder())) << "saved data stays";
    }
    void ExpectUntouched() const {
        EXPECT_EQ(FolderEntries(folder_), installed_);
        EXPECT_TRUE(HasInstallationMarker(folder_));
        EXPECT_TRUE(UserEntriesPresent());
    }

    // The program the user starts, from the installation folder.
    Child StartInteractive(const std::vector<std::wstring>& arguments = {}) {
        Child child = Child::Start(File(L"VantrelUninstall.exe"), arguments);
        interactiveStarts_.push_back(child.Id());
        return child;
    }
    Child StartRemovalRun(const std::wstring& parentId) {
        return Child::Start(runner_, {kRemoveOption, folder_, parentId}, folder_);
    }
    std::wstring FinishedParentId() const { return std::to_wstring(finishedParent_.Id()); }

    // A run that ends with the failure box: its text, and exit code 1.
    static void ExpectFailure(Child& run, const wchar_t* text) {
        EXPECT_EQ(AnswerBox(kErrorCaption, IDOK, kBoxMilliseconds), std::wstring(text));
        EXPECT_EQ(run.Wait(kExitMilliseconds), 1u);
    }
    static void ExpectCompletion(Child& run) {
        EXPECT_EQ(AnswerBox(kCompleteCaption, IDOK, kBoxMilliseconds), std::wstring(kCompleteText));
        EXPECT_EQ(run.Wait(kExitMilliseconds), 0u);
    }

    // Confirms in the interactive start and sees the chain through; tells the
    // interactive start's process id, which names its temporary copy.
    void UninstallInteractively(DWORD* startId = nullptr) {
        Child start = StartInteractive();
        if (startId)
            *startId = start.Id();
        ASSERT_EQ(AnswerBox(kConfirmCaption, IDYES, kBoxMilliseconds), std::wstring(kConfirmText));
        ASSERT_EQ(start.Wait(kExitMilliseconds), 0u);
        std::optional<Child> removal = uninstalltest::FindRemovalRun(start.Id(), kBoxMilliseconds);
        ASSERT_TRUE(removal) << "no removal run from a temporary copy";
        ExpectCompletion(*removal);
    }

    const ComApartment com_;
    TempFolder temp_;
    std::wstring folder_ = temp_ / L"Vantrel Server";
    std::wstring runner_ = temp_ / L"runner\\VantrelUninstall.exe";
    std::vector<std::wstring> installed_;
    Child finishedParent_;
    std::vector<DWORD> interactiveStarts_;
};

TEST(UninstallerLibraries, LibrariesPlantedBesideTheProgramAreNeverLoaded) {
    // uxtheme.dll is loaded at run time when COM starts, which every run does;
    // a folder without a marker ends the silent removal right after.
    const vantreltest::PlantedLibraries planted(BuiltProgram(L"VantrelUninstall.exe"),
                                                vantreltest::PlantedLibraries::kSystemLibraries);
    TempFolder notInstalled;
    Child removal = Child::Start(planted.Program(), {kTestRemoveOption, notInstalled.Path()});
    EXPECT_EQ(removal.Wait(kExitMilliseconds), 1u);
    EXPECT_EQ(planted.Loaded(), std::vector<std::wstring>{});
}

TEST_F(Uninstaller, ConfirmedUninstallRemovesTheInstallationAndKeepsSavedData) {
    DWORD startId = 0;
    ASSERT_NO_FATAL_FAILURE(UninstallInteractively(&startId));

    ExpectRemoved();
    const std::vector<std::wstring> copies = uninstalltest::TemporaryCopies(startId);
    ASSERT_EQ(copies.size(), 1u) << "the temporary copy stays behind";
    EXPECT_EQ(vantreltest::ReadBytes(copies[0]),
              vantreltest::ReadBytes(BuiltProgram(L"VantrelUninstall.exe")));
}

TEST_F(Uninstaller, ATemporaryNameTakenByALinkIsNeverFollowed) {
    // Another process of the user sees the start and, before the user
    // confirms, takes the name its copy would have with a link to a folder
    // of its own choosing.
    Child start = StartInteractive();
    TempFolder elsewhere;
    wchar_t temporary[MAX_PATH + 1] = {};
    ASSERT_NE(GetTempPathW(MAX_PATH + 1, temporary), 0u);
    const std::wstring link =
        std::wstring(temporary) + L"VantrelUninstall-" + std::to_wstring(start.Id()) + L"-1.exe";
    vantreltest::MakeFolderLink(link, elsewhere.Path());
    ASSERT_EQ(AnswerBox(kConfirmCaption, IDYES, kBoxMilliseconds), std::wstring(kConfirmText));
    ASSERT_EQ(start.Wait(kExitMilliseconds), 0u);
    std::optional<Child> removal = uninstalltest::FindRemovalRun(start.Id(), kBoxMilliseconds);
    ASSERT_TRUE(removal) << "no removal run from a temporary copy";
    ExpectCompletion(*removal);
    ExpectRemoved();

    EXPECT_NE(GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    EXPECT_EQ(FolderEntries(elsewhere.Path()), std::vector<std::wstring>{});
    vantreltest::RemoveTree(link);
    const std::vector<std::wstring> copies = uninstalltest::TemporaryCopies(start.Id());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(vantreltest::ReadBytes(copies[0]),
              vantreltest::ReadBytes(BuiltProgram(L"VantrelUninstall.exe")));
}

TEST_F(Uninstaller, DecliningChangesNothing) {
    Child start = StartInteractive();
    ASSERT_EQ(AnswerBox(kConfirmCaption, IDNO, kBoxMilliseconds), std::wstring(kConfirmText));
    EXPECT_EQ(start.Wait(kExitMilliseconds), 0u);
    ExpectUntouched();
    EXPECT_TRUE(uninstalltest::TemporaryCopies(start.Id()).empty());
}

TEST_F(Uninstaller, TemporaryCopyStartedByItselfFindsNoInstallation) {
    Child copy = Child::Start(runner_, {});
    ExpectFailure(copy, L"Installation marker is missing.");
    ExpectUntouched();
}

TEST_F(Uninstaller, FolderWithoutThisEditionsMarkerIsRefusedByBothRuns) {
    const struct {
        const char* what;
        const char* marker;  // null: no marker file
    } cases[] = {
        {"legacy marker", "Vantrel customer installation v5.2\n"},
        {"CR LF line end", "Vantrel server ID installation v1\r\n"},
        {"no marker", nullptr},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        DeleteFileW(File(kInstallationMarkerName.wide).c_str());
        if (each.marker)
            vantreltest::WriteBytes(File(kInstallationMarkerName.wide), each.marker);
        const std::vector<std::wstring> before = FolderEntries(folder_);

        Child start = StartInteractive();
        ExpectFailure(start, L"Installation marker is missing.");
        EXPECT_TRUE(uninstalltest::TemporaryCopies(start.Id()).empty());
        Child removal = StartRemovalRun(FinishedParentId());
        ExpectFailure(removal, L"This folder is not a Vantrel installation.");

        EXPECT_EQ(FolderEntries(folder_), before);
        EXPECT_TRUE(UserEntriesPresent());
    }
}

TEST_F(Uninstaller, RunningApplicationStopsTheRemovalUntilItIsClosed) {
    Child application = Child::Start(File(kMainProgramName.wide), {});
    ASSERT_FALSE(application.Wait(2000)) << "the application did not keep running";
    Child removal = StartRemovalRun(FinishedParentId());
    ExpectFailure(removal, L"Close Vantrel Tessivo before uninstalling.");
    ExpectUntouched();

    application.End();
    UninstallInteractively();
    ExpectRemoved();
}

TEST_F(Uninstaller, RemovalRunWaitsForTheParentToReleaseTheUninstaller) {
    // Without the wait, the installed uninstaller would still be in use.
    Child parent = Child::Start(BuiltProgram(L"uninstall-parent-stand-in.exe"),
                                {File(L"VantrelUninstall.exe"), L"3000"});
    Child removal = StartRemovalRun(std::to_wstring(parent.Id()));
    ExpectCompletion(removal);
    EXPECT_EQ(parent.Wait(0), 0u) << "the parent never held the file";
    ExpectRemoved();
}

TEST_F(Uninstaller, ProcessIdThatIsNotANumberFails) {
    const struct {
        const wchar_t* id;
        const wchar_t* text;
    } cases[] = {
        {L"parent", L"invalid stoul argument"},
        {L"99999999999", L"stoul argument out of range"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(WideToUtf8(each.id));
        Child removal = StartRemovalRun(each.id);
        ExpectFailure(removal, each.text);
    }
    ExpectUntouched();
}

TEST_F(Uninstaller, AnyOtherCommandLineIsTheInteractiveStart) {
    const std::vector<std::wstring> commandLines[] = {
        {kRemoveOption, folder_},
        {kRemoveOption, folder_, FinishedParentId(), L"extra"},
        {L"--REMOVE", folder_, FinishedParentId()},
        {kTestRemoveOption},
        {kTestRemoveOption, folder_, L"extra"},
        {L"--Test-Remove", folder_},
    };
    for (const auto& arguments : commandLines) {
        SCOPED_TRACE(testing::PrintToString(arguments.size()) + " arguments, first " +
                     WideToUtf8(arguments[0]));
        Child start = StartInteractive(arguments);
        EXPECT_EQ(AnswerBox(kConfirmCaption, IDNO, kBoxMilliseconds), std::wstring(kConfirmText));
        EXPECT_EQ(start.Wait(kExitMilliseconds), 0u);
    }
    ExpectUntouched();
}

TEST_F(Uninstaller, SilentRemovalShowsNothingAndLeavesTheUserEntries) {
    // The silent removal is the elevated run: on its own it judges the
    // folder, which this platform reports as the user's, and refuses it.
    Child refused = Child::Start(runner_, {kTestRemoveOption, folder_});
    EXPECT_EQ(refused.Wait(kExitMilliseconds), 1u);
    ExpectUntouched();

    // The test build, with every folder counting as the administrators' own.
    const vantreltest::ScopedEnvironmentVariable administratorOnly(
        SimulationVariable(Simulation::kAdministratorOnlyFolders), L"1");
    ASSERT_TRUE(CopyFileW(vantreltest::TestSwitchesProgram(L"VantrelUninstall.exe").c_str(),
                          runner_.c_str(), FALSE));
    wchar_t system[MAX_PATH] = {};
    ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
    Child systemFolder = Child::Start(runner_, {kTestRemoveOption, system});
    EXPECT_EQ(systemFolder.Wait(kExitMilliseconds), 1u);

    // A box would keep these runs waiting for an answer that never comes.
    Child removal = Child::Start(runner_, {kTestRemoveOption, folder_});
    EXPECT_EQ(removal.Wait(kExitMilliseconds), 0u);
    EXPECT_EQ(FolderEntries(folder_), kLeftBehind);
    EXPECT_TRUE(UserEntriesPresent());

    Child again = Child::Start(runner_, {kTestRemoveOption, folder_});
    EXPECT_EQ(again.Wait(kExitMilliseconds), 1u) << "no marker any more";
}

TEST_F(Uninstaller, SilentRemovalWaitsForTheInstallationLockThenRefuses) {
    const vantreltest::ScopedEnvironmentVariable administratorOnly(
        SimulationVariable(Simulation::kAdministratorOnlyFolders), L"1");
    ASSERT_TRUE(CopyFileW(vantreltest::TestSwitchesProgram(L"VantrelUninstall.exe").c_str(),
                          runner_.c_str(), FALSE));
    {
        // As an update run holds it: the lock of the folder's identity.
        const UniqueFile folder(CreateFileW(folder_.c_str(), FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                            nullptr));
        ASSERT_TRUE(folder);
        const InstallationLock update = LockInstallation(folder.get(), {0, "taken"});
        Child removal = Child::Start(runner_, {kTestRemoveOption, folder_});
        EXPECT_EQ(removal.Wait(kExitMilliseconds), 1u);
        ExpectUntouched();
    }
    Child removal = Child::Start(runner_, {kTestRemoveOption, folder_});
    EXPECT_EQ(removal.Wait(kExitMilliseconds), 0u);
    EXPECT_EQ(FolderEntries(folder_), kLeftBehind);
}

TEST_F(Uninstaller, FolderThatCannotBeWrittenGoesTheElevatedWay) {
    // The immutable folder makes the real write probe fail. Deleting in it is
    // no proof of failure under Wine, which reports the deletion done and
    // drops the refusal when it closes the file; the running application is
    // what makes the elevated removal fail here, as it would on Windows.
    // Elevation is only for a folder that administrators alone can change:
    // the test build counts every folder as one.
    const vantreltest::ScopedEnvironmentVariable administratorOnly(
        SimulationVariable(Simulation::kAdministratorOnlyFolders), L"1");
    ASSERT_TRUE(CopyFileW(vantreltest::TestSwitchesProgram(L"VantrelUninstall.exe").c_str(),
                          runner_.c_str(), FALSE));
    Child application = Child::Start(File(kMainProgramName.wide), {});
    ASSERT_FALSE(application.Wait(2000)) << "the application did not keep running";
    {
        vantreltest::ImmutableFolder locked(folder_);
        ASSERT_TRUE(locked.Made()) << "chattr +i failed on the host";
        Child removal = StartRemovalRun(FinishedParentId());
        ExpectFailure(removal, L"Could not remove the protected program files.");
    }
    ExpectUntouched();
}

TEST_F(Uninstaller, AFolderThatAdministratorsDoNotAloneControlGetsNoElevatedRun) {
    // This platform reports every folder as the user's. An elevated run,
    // were one started, would remove the installation or report its own
    // failure; the new sentence and the untouched folder show that none was.
    const std::wstring sentence = Utf8ToWide(kNotAdministratorFolderMessage, kInstallerText);
    {
        // The shipped program, whose real write probe fails.
        vantreltest::ImmutableFolder locked(folder_);
        ASSERT_TRUE(locked.Made()) << "chattr +i failed on the host";
        Child removal = StartRemovalRun(FinishedParentId());
        ExpectFailure(removal, sentence.c_str());
    }
    ExpectUntouched();
    const vantreltest::ScopedEnvironmentVariable protectedFolder(
        SimulationVariable(Simulation::kUninstallElevation), L"1");
    ASSERT_TRUE(CopyFileW(vantreltest::TestSwitchesProgram(L"VantrelUninstall.exe").c_str(),
                          runner_.c_str(), FALSE));
    Child removal = StartRemovalRun(FinishedParentId());
    ExpectFailure(removal, sentence.c_str());
    ExpectUntouched();
}

TEST_F(Uninstaller, ElevatedChainRemovesTheFilesThenThisUsersEntries) {
    const vantreltest::ScopedEnvironmentVariable protectedFolder(
        SimulationVariable(Simulation::kUninstallElevation), L"1");
    const vantreltest::ScopedEnvironmentVariable administratorOnly(
        SimulationVariable(Simulation::kAdministratorOnlyFolders), L"1");
    // The removal run is the build that reads the switches; the elevated run
    // is the same file and reads them too.
    ASSERT_TRUE(CopyFileW(vantreltest::TestSwitchesProgram(L"VantrelUninstall.exe").c_str(),
                          runner_.c_str(), FALSE));
    {
        // The elevated run's own failure is not shown, only that it failed:
        // proof that the removal went the elevated way.
        Child application = Child::Start(File(kMainProgramName.wide), {});
        ASSERT_FALSE(application.Wait(2000)) << "the application did not keep running";
        Child removal = StartRemovalRun(FinishedParentId());
        ExpectFailure(removal, L"Could not remove the protected program files.");
        ExpectUntouched();
    }
    Child removal = StartRemovalRun(FinishedParentId());
    ExpectCompletion(removal);
    ExpectRemoved();
}

TEST_F(Uninstaller, ElevatedChainRollsBackAnInterruptedUpdateBeforeItRemovesAnything) {
    const vantreltest::ScopedEnvironmentVariable protectedFolder(
        SimulationVariable(Simulation::kUninstallElevation), L"1");
    const vantreltest::ScopedEnvironmentVariable administratorOnly(
        SimulationVariable(Simulation::kAdministratorOnlyFolders), L"1");
    ASSERT_TRUE(CopyFileW(vantreltest::TestSwitchesProgram(L"VantrelUninstall.exe").c_str(),
                          runner_.c_str(), FALSE));
    // An update that had replaced one signed library when it stopped.
    const std::wstring name = L"onnxruntime.dll";
    const std::string previous = vantreltest::ReadBytes(File(name));
    const std::string next = "the next release's library";
    ASSERT_TRUE(CreateDirectoryW(File(L".vantrel-update\\backup").c_str(), nullptr));
    vantreltest::WriteBytes(File(L".vantrel-update\\journal.dat"),
                            JournalText({{WideToUtf8(name), vantreltest::DigestOf(previous),
                                          vantreltest::DigestOf(next)}}));
    vantreltest::WriteBytes(File(name), next);
    installed_ = FolderEntries(folder_);
    {
        // Without its backup the update cannot be undone: the elevated run
        // refuses before its first deletion.
        Child removal = StartRemovalRun(FinishedParentId());
        ExpectFailure(removal, L"Could not remove the protected program files.");
        ExpectUntouched();
        EXPECT_EQ(vantreltest::ReadBytes(File(name)), next);
    }
    vantreltest::WriteBytes(File(L".vantrel-update\\backup\\") + name, previous);
    Child removal = StartRemovalRun(FinishedParentId());
    ExpectCompletion(removal);
    ExpectRemoved();
}

}  // namespace
