// The updater end to end: the real "Vantrel Updater.exe" on a private desktop
// of a virtual display, started as a user or a shortcut would start it,
// driven through its controls, against installations made by the installer.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "common/CommandLine.h"
#include "common/Paths.h"
#include "common/Registration.h"
#include "common/SimulationSwitches.h"
#include "common/Text.h"
#include "common/UniqueHandle.h"
#include "tests/updatershell/UpdaterWindowFixture.h"
#include "updater/transaction/UpdaterMessages.h"
#include "updater/shell/SelfRelaunch.h"

using namespace updaterwindowtest;

namespace {

constexpr DWORD kQuietMs = 3000;

constexpr wchar_t kUpdaterTitle[] = L"Vantrel ID / Password Updater";

constexpr wchar_t kReadyText[] = L"Ready. Select the folder where Vantrel is installed.";
constexpr wchar_t kNotAnInstallation[] =
    L"This folder is not an existing Vantrel installation. Install the full setup first.";

constexpr wchar_t kNotAdministratorsOnly[] =
    L"This folder can be changed by others than administrators, so the update does not run with "
    L"administrator rights there; give your account permission to change the folder, then retry.";

constexpr wchar_t kAnotherUsersFolder[] =
    L"Another user can change this folder, so the updater does not work in it with administrator "
    L"rights; start Vantrel Updater without administrator rights from the account that uses this "
    L"installation.";

struct ExpectedControl {
    const wchar_t* className;
    int id;
    const wchar_t* text;  // null: checked separately
    DWORD style;          // besides WS_CHILD and WS_VISIBLE
    bool clientEdge;
    int x, y, width, height;
};

TEST_F(UpdaterWindow, OpensWithEveryControlWhereItBelongs) {
    // A standard user's window: the folder box can be edited, Browse picks a folder.
    const auto started = StandardUserUpdater(L"--folder " + QuoteArgument(installation_));
    const Updater& updater = *started;
    const HWND window = updater.Window();

    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    EXPECT_STREQ(title, kUpdaterTitle);
    EXPECT_EQ(GetClassLongPtrW(window, GCL_STYLE), 0);
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right - client.left, 650);
    EXPECT_EQ(client.bottom - client.top, 458);
    // The system adds the visible and sibling-clipping bits, and the frame edge
    // that every captioned window gets.
    const DWORD style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
    EXPECT_EQ(style & ~(WS_VISIBLE | WS_CLIPSIBLINGS), WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)) & ~WS_EX_WINDOWEDGE, 0u);
    EXPECT_TRUE(vantreltest::DisplayedWindowHasIcons(kUpdaterTitle, GetSystemMetrics(SM_CXICON),
                                                     GetSystemMetrics(SM_CXSMICON)));

    const std::wstring support =
        L"Help / WhatsApp: " + Utf8ToWide(settings::kSupportPhone, kUpdaterText);
    const ExpectedControl expected[] = {
        {L"Static", 0, L"Vantrel ID / Password \u2014 signed software updates", SS_NOPREFIX, false,
         22, 20, 605, 28},
        {L"Static", 0, L"Existing installation folder", SS_NOPREFIX, false, 22, 61, 605, 22},
        {L"Edit", kFolderBox, installation_.c_str(), WS_TABSTOP | ES_AUTOHSCROLL, true, 22, 87, 492,
         31},
        {L"Button", kBrowseButton, L"Browse", WS_TABSTOP, false, 526, 87, 102, 31},
        {L"Button", kCheckButton, L"Check for updates", WS_TABSTOP, false, 22, 140, 190, 40},
        {L"Button", kInstallButton, L"Download & install update", WS_TABSTOP, false, 225, 140, 255,
         40},
        {L"Button", kCancelButton, L"Cancel", WS_TABSTOP, false, 493, 140, 135, 40},
        {L"Static", 0, nullptr, SS_NOPREFIX, false, 22, 197, 606, 44},
        {L"Edit", kStatusBox, kReadyText, WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY,
         true, 22, 253, 606, 126},
        {L"Button", kOpenSoftwareButton, L"Open software", WS_TABSTOP, false, 22, 400, 190, 38},
        {L"Static", 0, support.c_str(), SS_NOPREFIX, false, 239, 408, 389, 27},
    };
    const std::vector<HWND> controls = vantreltest::ChildWindows(window);
    ASSERT_EQ(controls.size(), std::size(expected));
    for (std::size_t i = 0; i < controls.size(); ++i) {
        SCOPED_TRACE("control #" + std::to_string(i + 1));
        const ExpectedControl& want = expected[i];
        vantreltest::ExpectControlPlacement(controls[i], want.className, want.id, want.x, want.y,
                                            want.width, want.height);
        // Plain push buttons: their type bits are zero, like any unset style bit.
        const DWORD controlStyle = static_cast<DWORD>(GetWindowLongW(controls[i], GWL_STYLE));
        EXPECT_EQ(controlStyle & ~(WS_CHILD | WS_VISIBLE | WS_DISABLED), want.style)
            << std::hex << controlStyle;
        const DWORD extended = static_cast<DWORD>(GetWindowLongW(controls[i], GWL_EXSTYLE));
        EXPECT_EQ((extended & WS_EX_CLIENTEDGE) != 0, want.clientEdge);
        // What the user reads, with shortcut markers resolved.
        const std::wstring text = vantreltest::DisplayedText(controls[i]);
        if (want.text) {
            EXPECT_EQ(text, want.text);
        } else {
            // The help text: what is downloaded, and that updates need the internet.
            EXPECT_NE(text.find(L"changed"), std::wstring::npos);
            EXPECT_NE(text.find(L"internet"), std::wstring::npos);
        }
    }
    updater.ExpectIdle(false);

    SendMessageW(window, WM_NULL, 0, 0);
    Sleep(500);
    EXPECT_TRUE(vantreltest::SaveScreenshot(VANTREL_ARTIFACTS_FOLDER "/updater-window-opened.png"));

    // Idle, the window closes as any window does.
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(updater.WaitForExit(kStartTimeout), 0u);
}

TEST_F(UpdaterWindow, AnElevatedWindowShowsItsFolderFixedAndOffersNoFolderChoice) {
    Updater updater(L"--folder " + QuoteArgument(installation_));
    EXPECT_EQ(updater.Text(kFolderBox), installation_);
    const auto style = static_cast<DWORD>(GetWindowLongW(updater.Control(kFolderBox), GWL_STYLE));
    EXPECT_NE(style & ES_READONLY, 0u) << "the folder box can be edited";
    EXPECT_FALSE(updater.Control(kBrowseButton)) << "Browse is offered";
    updater.ExpectIdle(false);

    // The Browse command, should anything send it, opens no folder dialog.
    PostMessageW(updater.Window(), WM_COMMAND, MAKEWPARAM(kBrowseButton, BN_CLICKED), 0);
    EXPECT_FALSE(updater.WaitForWindow(L"#32770", kQuietMs)) << "a folder dialog opened";

    // Text put into the box does not change the folder worked on: the check
    // starts on the folder the window was started with, where the text would
    // have been refused as no installation.
    TempFolder other;
    updater.SetText(kFolderBox, other.Path());
    updater.Click(kCheckButton);
    EXPECT_TRUE(WaitUntil([&] { return updater.Text(kStatusBox) != kReadyText; }, kStartTimeout));
    const auto box = updater.TakeMessageBox(0);
    EXPECT_FALSE(box && box->text == kNotAnInstallation) << "the typed folder was used";
}

TEST_F(UpdaterWindow, TheProgramCarriesItsResourcesAndIsThePayloadsUpdater) {
    const std::string built = ReadBytes(BuiltUpdater());
    EXPECT_EQ(ReadBytes(updatertest::PayloadFolder() + L"\\" + kUpdaterProgramFile), built);
    EXPECT_EQ(ReadBytes(InstalledUpdater()), built);

    const HMODULE image = LoadLibraryExW(BuiltUpdater().c_str(), nullptr,
                                         LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_TRUE(image);
    EXPECT_TRUE(FindResourceW(image, MAKEINTRESOURCEW(101), RT_GROUP_ICON));
    const HRSRC manifest = FindResourceW(image, MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_TRUE(manifest);
    const std::string text(static_cast<const char*>(LockResource(LoadResource(image, manifest))),
                           SizeofResource(image, manifest));
    EXPECT_NE(text.find("level=\"asInvoker\""), std::string::npos) << text;
    // Classic controls: the window's layout is made for them.
    EXPECT_EQ(text.find("Common-Controls"), std::string::npos) << text;
    FreeLibrary(image);

    DWORD handle = 0;
    std::vector<BYTE> block(GetFileVersionInfoSizeW(BuiltUpdater().c_str(), &handle));
    ASSERT_FALSE(block.empty());
    ASSERT_TRUE(GetFileVersionInfoW(BuiltUpdater().c_str(), 0, static_cast<DWORD>(block.size()),
                                    block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(80, 7));
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(80, 7));
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
}

TEST_F(UpdaterWindow, ACheckAskedForOnTheCommandLineStartsAtOnce) {
    TempFolder notInstallation;
    struct Case {
        std::wstring arguments;
        std::wstring folder;  // what the folder box shows
        std::wstring failure;
    };
    const std::wstring defaultFolder = LocalAppData() + L"\\Programs\\Vantrel Tessivo";
    wchar_t windowsFolder[MAX_PATH] = {};
    ASSERT_NE(GetWindowsDirectoryW(windowsFolder, MAX_PATH), 0u);
    const std::wstring windows = windowsFolder;
    const Case cases[] = {
        {L"--folder " + QuoteArgument(notInstallation.Path()) + L" --check", notInstallation.Path(),
         kNotAnInstallation},
        // Without "--folder" first, the check still starts; the folder comes
        // from discovery, and the default one does not exist.
        {L"--other x --check", defaultFolder,
         L"Update folders must be regular folders, not links/junctions."},
        // Never an installation folder, whoever runs the updater.
        {L"--folder " + QuoteArgument(windows) + L" --check", windows,
         L"This is a Windows system folder, not a Vantrel installation; select the folder where "
         L"Vantrel is installed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.arguments));
        Updater updater(c.arguments);
        const auto box = updater.TakeMessageBox(kStartTimeout);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->caption, L"Vantrel updater");
        EXPECT_EQ(box->text, c.failure);
        EXPECT_EQ(updater.Text(kFolderBox), c.folder);
        // No worker started: the status never changes and nothing else is shown.
        EXPECT_FALSE(WaitUntil([&] { return updater.MessageBoxShown(); }, kQuietMs));
        EXPECT_EQ(updater.Text(kStatusBox), kReadyText);
        updater.ExpectIdle(false);
    }
}

TEST_F(UpdaterWindow, WithoutArgumentsTheFolderBoxShowsTheRegisteredInstallationOrTheDefault) {
    {
        Updater updater(L"");
        EXPECT_EQ(updater.Text(kFolderBox), LocalAppData() + L"\\Programs\\Vantrel Tessivo");
    }
    // The edition's registration names a folder without a valid marker: skipped.
    TempFolder unmarked;
    WriteBytes(unmarked / L"Vantrel Tessivo.exe",
               ReadBytes(installation_ + L"\\Vantrel Tessivo.exe"));
    WriteLocation(kRegistrationKey, unmarked.Path());
    WriteLocation(kLegacyRegistrationKey, installation_);
    Updater updater(L"");
    EXPECT_EQ(updater.Text(kFolderBox), installation_);
}

TEST_F(UpdaterWindow, StartedFromAnInstallationItHandsOverToItsVerifiedCachedCopy) {
    const std::wstring copy = CachedCopyOf(InstalledUpdater());
    {
        ProgramProcess installed(InstalledUpdater(), L"");
        EXPECT_EQ(installed.WaitForExit(kStartTimeout), 0u);
        EXPECT_EQ(ReadBytes(copy), ReadBytes(InstalledUpdater()));
        const auto copyWindow = WaitForCopyWindow(installed.ProcessId());
        ASSERT_TRUE(copyWindow);
        EXPECT_EQ(vantreltest::SplitCommandLine(copyWindow->CommandLine()),
                  (std::vector<std::wstring>{copy, L"--folder", installation_, L"--check"}));
        EXPECT_EQ(copyWindow->Text(kFolderBox), installation_);
        // The installed updater showed no window of its own.
        EXPECT_EQ(UpdaterWindows().size(), 1u);
        // The check started at once: the status box moved on from its first text.
        EXPECT_TRUE(
            WaitUntil([&] { return copyWindow->Text(kStatusBox) != kReadyText; }, kStartTimeout));
    }

    // A second start only verifies the copy it made before.
    const vantreltest::FileIdentity made = vantreltest::IdentityOf(copy);
    {
        ProgramProcess installed(InstalledUpdater(), L"");
        EXPECT_EQ(installed.WaitForExit(kStartTimeout), 0u);
        EXPECT_TRUE(WaitForCopyWindow(installed.ProcessId()));
    }
    EXPECT_EQ(vantreltest::IdentityOf(copy), made);

    // "--folder" naming the installation in another spelling is still this folder.
    {
        ProgramProcess installed(InstalledUpdater(),
                                 L"--folder " + QuoteArgument(installation_ + L"\\.\\"));
        EXPECT_EQ(installed.WaitForExit(kStartTimeout), 0u);
        const auto copyWindow = WaitForCopyWindow(installed.ProcessId());
        ASSERT_TRUE(copyWindow);
        EXPECT_EQ(copyWindow->Text(kFolderBox), installation_);
    }

    // "--folder" naming another folder: no relaunch, the installed copy works.
    {
        TempFolder other;
        Updater updater(L"--folder " + QuoteArgument(other.Path()), InstalledUpdater());
        EXPECT_EQ(updater.Text(kFolderBox), other.Path());
        EXPECT_EQ(UpdaterWindows().size(), 1u);
    }

    // A copy edited after it was cached is never started.
    WriteBytes(copy, ReadBytes(copy) + "edited");
    ProgramProcess installed(InstalledUpdater(), L"");
    const auto box = installed.TakeMessageBox(kStartTimeout);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->caption, L"Vantrel updater");
    EXPECT_EQ(box->text, L"Updater copy was modified.");
    EXPECT_EQ(installed.WaitForExit(kStartTimeout), 1u);
    EXPECT_TRUE(UpdaterWindows().empty());
}

TEST_F(UpdaterWindow, AProtectedFolderSendsTheOperationToAnElevatedCopyThatRunsIt) {
    // An installation whose updater is the test build, so that the elevated
    // copy made from it also counts the folder as the administrators' own.
    TempFolder caseFolder;
    const std::wstring installation = caseFolder / L"Vantrel Tessivo Server";
    updatertest::InstallBuildPayload(installation);
    const std::wstring installedUpdater = installation + L"\\" + kUpdaterProgramFile;
    WriteBytes(installedUpdater, ReadBytes(vantreltest::TestSwitchesProgram(kUpdaterProgramFile)));
    const auto updater = StandardUserUpdater(L"", true);
    vantreltest::ImmutableFolder immutable(installation);
    ASSERT_TRUE(immutable.Made());
    // Typed with a trailing backslash; the copy receives the folder's one
    // normal form, without it.
    updater->SetText(kFolderBox, installation + L"\\");
    updater->Click(kCheckButton);
    EXPECT_EQ(updater->WaitForExit(kStartTimeout), 0u);

    const auto copyWindow = WaitForCopyWindow(updater->ProcessId());
    ASSERT_TRUE(copyWindow);
    EXPECT_EQ(vantreltest::SplitCommandLine(copyWindow->CommandLine()),
              (std::vector<std::wstring>{CachedCopyOf(installedUpdater), L"--folder", installation,
                                         L"--check"}));
    EXPECT_EQ(copyWindow->Text(kFolderBox), installation);
    // Elevated, the copy runs the check itself instead of asking again.
    EXPECT_TRUE(
        WaitUntil([&] { return copyWindow->Text(kStatusBox) != kReadyText; }, kStartTimeout));
    EXPECT_FALSE(WaitUntil([&] { return UpdaterWindows().size() > 1; }, kQuietMs));
    EXPECT_TRUE(copyWindow->Running());
}

TEST_F(UpdaterWindow, AProtectedFolderThatOthersCanChangeGetsNoElevatedCopy) {
    // The folder refuses this user's writes, as one "deny create files" entry
    // makes a folder of the user's own do.
    const auto updater = StandardUserUpdater(L"");
    vantreltest::ImmutableFolder immutable(installation_);
    ASSERT_TRUE(immutable.Made());
    vantreltest::ChildWatch relaunch(updater->ProcessId(), kUpdaterProgramFile);
    updater->SetText(kFolderBox, installation_);
    updater->Click(kCheckButton);
    const auto box = updater->TakeMessageBox(kStartTimeout);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->caption, L"Vantrel updater");
    EXPECT_EQ(box->text, kNotAdministratorsOnly);
    EXPECT_FALSE(relaunch.SawChild());
    EXPECT_FALSE(vantreltest::Exists(UpdaterCacheFolder(ReadBytes(InstalledUpdater()))))
        << "a copy was made";
    EXPECT_TRUE(updater->Running());
    EXPECT_EQ(updater->Text(kStatusBox), kReadyText);
    updater->ExpectIdle(false);
}

TEST_F(UpdaterWindow,
       AnElevatedUpdaterRunsTheOperationOnAProtectedFolderItselfOnlyIfItIsTheAdministratorsAlone) {
    vantreltest::ImmutableFolder immutable(installation_);
    ASSERT_TRUE(immutable.Made());
    // The shipped program reads the folder's real security, which this
    // platform reports as the user's; the test build with the switch counts
    // it as the administrators' own.
    for (const bool administratorsOnly : {false, true}) {
        SCOPED_TRACE(administratorsOnly ? "the administrators' own folder" : "the user's folder");
        std::optional<vantreltest::ScopedEnvironmentVariable> administrators;
        if (administratorsOnly)
            administrators.emplace(SimulationVariable(Simulation::kAdministratorOnlyFolders), L"1");
        Updater updater(L"--folder " + QuoteArgument(installation_),
                        administratorsOnly ? vantreltest::TestSwitchesProgram(kUpdaterProgramFile)
                                           : BuiltUpdater());
        vantreltest::ChildWatch relaunch(updater.ProcessId(), kUpdaterProgramFile);
        updater.Click(kCheckButton);
        if (administratorsOnly) {
            EXPECT_TRUE(
                WaitUntil([&] { return updater.Text(kStatusBox) != kReadyText; }, kStartTimeout));
        } else {
            const auto box = updater.TakeMessageBox(kStartTimeout);
            ASSERT_TRUE(box);
            EXPECT_EQ(box->text, kNotAdministratorsOnly);
            EXPECT_EQ(updater.Text(kStatusBox), kReadyText);
        }
        EXPECT_FALSE(relaunch.SawChild());
        EXPECT_TRUE(updater.Running());
    }
}

TEST_F(UpdaterWindow, AnElevatedUpdaterDoesNotWorkInAFolderThatAnotherUserCanChange) {
    // As when a standard user had an administrator approve the updater for a
    // folder of that user's own, which the updater can write: the test build
    // with the switch counts every folder as one another user can change.
    const vantreltest::ScopedEnvironmentVariable anotherUser(
        SimulationVariable(Simulation::kFoldersOfAnotherUser), L"1");
    const updatertest::FolderState before = updatertest::StateOf(installation_);
    Updater updater(L"--folder " + QuoteArgument(installation_) + L" --check",
                    vantreltest::TestSwitchesProgram(kUpdaterProgramFile));
    const auto box = updater.TakeMessageBox(kStartTimeout);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->caption, L"Vantrel updater");
    EXPECT_EQ(box->text, kAnotherUsersFolder);
    EXPECT_EQ(updater.Text(kStatusBox), kReadyText);
    EXPECT_FALSE(vantreltest::Exists(LocalAppData() + L"\\VantrelServer\\UpdateDownloads"))
        << "the run made its download cache";
    EXPECT_EQ(updatertest::StateOf(installation_), before);
    EXPECT_TRUE(updater.Running());
}

TEST_F(UpdaterWindow, OpenSoftwareHasTheDesktopShellStartTheProgramOfTheFolderBox) {
    Updater updater(L"--folder " + QuoteArgument(installation_));
    updater.Click(kOpenSoftwareButton);
    std::optional<vantreltest::ForeignWindow> software;
    ASSERT_TRUE(WaitUntil(
        [&] {
            return (software = vantreltest::FindTopWindow(nullptr, L"Vantrel Tessivo")).has_value();
        },
        kStartTimeout));
    ProgramProcess started(software->processId);
    EXPECT_EQ(vantreltest::SplitCommandLine(started.CommandLine()).front(),
              installation_ + L"\\Vantrel Tessivo.exe");
    EXPECT_FALSE(updater.MessageBoxShown());
    EXPECT_TRUE(updater.Running());
    updater.ExpectIdle(false);
}

// --- Update runs against the test server -------------------------------------

constexpr wchar_t kCompleteText[] = L"Update complete (v7.81). Click Open software.";
constexpr wchar_t kCancelledText[] = L"Update cancelled. Existing software is unchanged.";
constexpr wchar_t kStoppingText[] =
    L"Stopping download. File installation/recovery finishes safely before closing.";
constexpr wchar_t kFinishingText[] = L"Finishing safely. Please wait, then close this window.";

TEST_F(UpdateRun, LibrariesPlantedBesideTheProgramAreNeverLoaded) {
    const vantreltest::PlantedLibraries planted(BuiltUpdater(),
                                                vantreltest::PlantedLibraries::kSystemLibraries);
    {
        Updater updater(L"--folder " + QuoteArgument(folder_) + L" --check", planted.Program());
        WaitForStatus(updater, OfferText());
    }
    EXPECT_EQ(planted.Loaded(), std::vector<std::wstring>{});
}

TEST_F(UpdateRun, ACheckOffersTheChangedFilesAndInstallingThemGivesTheNextRelease) {
    const auto updater = StartWithOffer();
    ASSERT_FALSE(HasFatalFailure());
    updater->ExpectIdle(true);
    EXPECT_TRUE(ObjectsRequested().empty());
    SendMessageW(updater->Window(), WM_NULL, 0, 0);
    Sleep(500);
    EXPECT_TRUE(vantreltest::SaveScreenshot(VANTREL_ARTIFACTS_FOLDER "/updater-window-offer.png"));

    testserver::Clear();
    updater->Click(kInstallButton);
    const auto confirmation = updater->TakeMessageBox(kStartTimeout, IDYES);
    ASSERT_TRUE(confirmation);
    EXPECT_EQ(confirmation->caption, L"Install Vantrel update");
    EXPECT_EQ(confirmation->text,
              L"Close every Vantrel Tessivo window first. Keep CorelDRAW open.\n\nInstall the "
              L"verified update now? Your licence, CSVs, charts and jobs will be kept.");
    WaitForStatus(*updater, kCompleteText);
    ASSERT_FALSE(HasFatalFailure());
    updater->ExpectIdle(false);

    // Only the changed files came from the server, and the folder is the
    // next release file for file, with the marker and the update's record.
    EXPECT_EQ(ObjectsRequested(), change_.digests);
    std::vector<std::wstring> expected =
        vantreltest::FolderEntries(updatertest::NextReleaseFolder());
    for (const wchar_t* extra :
         {L"vantrel-install.marker", L"vantrel-update.dat", L"vantrel-update.sig"})
        expected.push_back(extra);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(vantreltest::FolderEntries(folder_), expected);
    for (const std::wstring& name : vantreltest::FolderEntries(updatertest::NextReleaseFolder()))
        EXPECT_EQ(ReadBytes(folder_ + L"\\" + name),
                  ReadBytes(updatertest::NextReleaseFolder() + L"\\" + name))
            << WideToUtf8(name);

    // A check now finds nothing to do.
    updater->Click(kCheckButton);
    WaitForStatus(*updater, L"Your software is up to date (v7.81).");
    updater->ExpectIdle(false);
}

TEST_F(UpdateRun, TheRegistrationFollowsTheUpdateOfAFolderTypedWithATrailingBackslash) {
    // The installer registers the folder without one.
    WriteLocation(kRegistrationKey, folder_);
    RegSetKeyValueW(HKEY_CURRENT_USER, kRegistrationKey, kDisplayVersionValue, REG_SZ, L"7.80",
                    5 * sizeof(wchar_t));
    {
        Updater updater(L"--folder " + QuoteArgument(folder_ + L"\\") + L" --check");
        WaitForStatus(updater, OfferText());
        ASSERT_FALSE(HasFatalFailure());
        updater.Click(kInstallButton);
        ASSERT_TRUE(updater.TakeMessageBox(kStartTimeout, IDYES));
        WaitForStatus(updater, kCompleteText);
        ASSERT_FALSE(HasFatalFailure());
    }
    wchar_t shown[32] = {};
    DWORD size = sizeof shown;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, kRegistrationKey, kDisplayVersionValue, RRF_RT_REG_SZ,
                           nullptr, shown, &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(shown, L"7.81");
    // The window worked on the folder's one normal form: the downloads sit in
    // the cache that the folder has however it is typed.
    const std::string normal = WideToUtf8(folder_);
    EXPECT_TRUE(vantreltest::Exists(LocalAppData() + L"\\VantrelServer\\UpdateDownloads\\" +
                                    Utf8ToWide(vantreltest::DigestOf(normal), kUpdaterText)));
}

TEST_F(UpdateRun, AnElevatedRunLeavesTheUsersDownloadCacheAloneAndKeepsNoDownloadsAfterward) {
    // The user's cache of this folder, filled as anything running as the user
    // could fill it: a patch index and a partial download of its own, and
    // links named like an object of the update, pointing at a canary folder.
    const std::wstring usersCache =
        LocalAppData() + L"\\VantrelServer\\UpdateDownloads\\" +
        Utf8ToWide(vantreltest::DigestOf(WideToUtf8(folder_)), kUpdaterText);
    const std::wstring canary = caseFolder_ / L"canary";
    CreateFolderTree(usersCache);
    CreateFolderTree(canary);
    vantreltest::WriteBytes(canary + L"\\precious.txt", "the user's own");
    vantreltest::WriteBytes(usersCache + L"\\deltas.dat", "planted index");
    vantreltest::WriteBytes(usersCache + L"\\x.partial", "planted partial");
    const std::wstring object = Utf8ToWide(*change_.digests.begin(), kUpdaterText);
    for (const std::wstring& name : {object, object + L".partial"})
        vantreltest::MakeFolderLink(usersCache + L"\\" + name, canary);
    const updatertest::FolderState cacheBefore = updatertest::StateOf(usersCache);
    const updatertest::FolderState canaryBefore = updatertest::StateOf(canary);

    // Under Wine every process is elevated; the test build with the switch
    // counts the folder as the administrators' own.
    const vantreltest::ScopedEnvironmentVariable administrators(
        SimulationVariable(Simulation::kAdministratorOnlyFolders), L"1");
    Updater updater(L"--folder " + QuoteArgument(folder_) + L" --check",
                    vantreltest::TestSwitchesProgram(kUpdaterProgramFile));
    WaitForStatus(updater, OfferText());
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(vantreltest::Exists(folder_ + L"\\.vantrel-download\\latest.dat"));
    updater.Click(kInstallButton);
    ASSERT_TRUE(updater.TakeMessageBox(kStartTimeout, IDYES));
    WaitForStatus(updater, kCompleteText);
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_EQ(ObjectsRequested(), change_.digests);
    std::vector<std::wstring> expected =
        vantreltest::FolderEntries(updatertest::NextReleaseFolder());
    for (const wchar_t* extra :
         {L"vantrel-install.marker", L"vantrel-update.dat", L"vantrel-update.sig"})
        expected.push_back(extra);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(vantreltest::FolderEntries(folder_), expected) << "the downloads stayed behind";
    EXPECT_EQ(updatertest::StateOf(usersCache), cacheBefore);
    EXPECT_EQ(updatertest::StateOf(canary), canaryBefore);
}

TEST_F(UpdateRun, NoAtTheConfirmationChangesNothing) {
    const auto updater = StartWithOffer();
    ASSERT_FALSE(HasFatalFailure());
    testserver::Clear();
    updater->Click(kInstallButton);
    const auto confirmation = updater->TakeMessageBox(kStartTimeout, IDNO);
    ASSERT_TRUE(confirmation);
    EXPECT_EQ(confirmation->caption, L"Install Vantrel update");
    EXPECT_FALSE(WaitUntil([&] { return updater->MessageBoxShown(); }, kQuietMs));
    EXPECT_EQ(updater->Text(kStatusBox), OfferText());
    updater->ExpectIdle(true);
    EXPECT_TRUE(testserver::Requests().empty());
    ExpectUnchanged();
}

TEST_F(UpdateRun, CancelDuringADownloadEndsTheRunWithTheCancellationSentence) {
    const auto updater = StartWithOffer();
    ASSERT_FALSE(HasFatalFailure());
    StallNextDownload(*updater);
    ASSERT_FALSE(HasFatalFailure());
    updater->Click(kCancelButton);
    EXPECT_TRUE(
        WaitUntil([&] { return updater->Text(kStatusBox) == kStoppingText; }, kStartTimeout));
    const auto box = updater->TakeMessageBox(kRunTimeout);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->caption, L"Update did not finish");
    EXPECT_EQ(box->text, kCancelledText);
    EXPECT_EQ(updater->Text(kStatusBox), kCancelledText);
    // A failed run keeps the offer it had.
    EXPECT_TRUE(WaitUntil([&] { return updater->Enabled(kInstallButton); }, kStartTimeout));
    updater->ExpectIdle(true);
    ExpectUnchanged();
}

TEST_F(UpdateRun, ClosingDuringARunKeepsTheWindowUntilTheRunHasEnded) {
    const auto updater = StartWithOffer();
    ASSERT_FALSE(HasFatalFailure());
    StallNextDownload(*updater);
    ASSERT_FALSE(HasFatalFailure());
    const HWND window = updater->Window();
    SendMessageW(window, WM_CLOSE, 0, 0);
    SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(updater->Text(kStatusBox), kFinishingText);
    // The close asked the run to stop; once its end is handled the window closes.
    const auto box = updater->TakeMessageBox(kRunTimeout);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text, kCancelledText);
    ExpectUnchanged();
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(updater->WaitForExit(kStartTimeout), 0u);
}

// The system's folder dialog, answered through its file-name box.
std::optional<std::wstring> PickFolder(const Updater& updater, const std::wstring& folder) {
    updater.Click(kBrowseButton);
    const HWND dialog = updater.WaitForWindow(L"#32770", kStartTimeout);
    if (!dialog)
        return std::nullopt;
    wchar_t title[256] = {};
    GetWindowTextW(dialog, title, 256);
    constexpr int kFileNameBox = 1152;
    SetDlgItemTextW(dialog, kFileNameBox, folder.c_str());
    PostMessageW(GetDlgItem(dialog, folder.empty() ? IDCANCEL : IDOK), BM_CLICK, 0, 0);
    if (!WaitUntil([&] { return !IsWindow(dialog); }, kStartTimeout))
        return std::nullopt;
    return title;
}

TEST_F(UpdateRun, AFolderPickedWithBrowseTakesBackTheOffer) {
    const auto updater = StartWithOffer(true);
    ASSERT_FALSE(HasFatalFailure());
    // Cancelled, the dialog changes nothing.
    EXPECT_EQ(PickFolder(*updater, L""), L"Select existing Vantrel installation folder");
    EXPECT_EQ(updater->Text(kFolderBox), folder_);
    updater->ExpectIdle(true);

    TempFolder other;
    EXPECT_EQ(PickFolder(*updater, other.Path()), L"Select existing Vantrel installation folder");
    EXPECT_EQ(updater->Text(kFolderBox), other.Path());
    updater->ExpectIdle(false);
}

TEST_F(UpdateRun, AnUpdaterKilledWhileReplacingFilesRestoresThemAtTheNextCheck) {
    const std::wstring journal = folder_ + L"\\.vantrel-update\\journal.dat";
    {
        const auto updater = StartWithOffer();
        ASSERT_FALSE(HasFatalFailure());
        updater->Click(kInstallButton);
        ASSERT_TRUE(updater->TakeMessageBox(kStartTimeout, IDYES));
        // The journal exists from before the first replacement until the commit.
        bool replacing = false;
        for (const ULONGLONG end = GetTickCount64() + kRunTimeout;
             !replacing && GetTickCount64() < end && updater->Running();) {
            replacing = vantreltest::Exists(journal);
            if (!replacing)
                Sleep(1);
        }
        ASSERT_TRUE(replacing) << WideToUtf8(updater->Text(kStatusBox));
    }  // ends the process at once
    EXPECT_TRUE(vantreltest::Exists(journal));

    const auto updater = StartWithOffer();
    ASSERT_FALSE(HasFatalFailure());
    ExpectUnchanged();
}

TEST_F(UpdateRun, TheEndOfTheSessionIsRefusedWhileFilesAreReplacedAndAllowedAfter) {
    std::unique_ptr<Updater> updater;
    {
        const vantreltest::ScopedEnvironmentVariable pause(
            SimulationVariable(Simulation::kPauseWhileReplacingFiles), L"1");
        updater = std::make_unique<Updater>(L"--folder " + QuoteArgument(folder_) + L" --check",
                                            vantreltest::TestSwitchesProgram(kUpdaterProgramFile));
    }
    WaitForStatus(*updater, OfferText());
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(vantreltest::AskToEndSession(updater->Window()), TRUE) << "a check replaces nothing";
    updater->Click(kInstallButton);
    ASSERT_TRUE(updater->TakeMessageBox(kStartTimeout, IDYES));

    const vantreltest::ReplacementPause replacing(updater->ProcessId());
    ASSERT_TRUE(replacing.WaitUntilPaused(kRunTimeout)) << WideToUtf8(updater->Text(kStatusBox));
    EXPECT_EQ(vantreltest::AskToEndSession(updater->Window()), FALSE);
    // Only where the system can tell (not under Wine 8).
    if (const std::optional<std::wstring> reason =
            vantreltest::ShutdownBlockReason(updater->Window())) {
        EXPECT_EQ(*reason,
                  L"Vantrel Updater is replacing software files; wait until the update "
                  L"has finished or been rolled back.");
    }
    replacing.Resume();

    WaitForStatus(*updater, kCompleteText);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(vantreltest::AskToEndSession(updater->Window()), TRUE);
    if (const std::optional<std::wstring> reason =
            vantreltest::ShutdownBlockReason(updater->Window())) {
        EXPECT_EQ(*reason, L"");
    }
}

}  // namespace
