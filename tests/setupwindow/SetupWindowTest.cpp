// The installer window end to end: the real "Vantrel Setup.exe" on a private
// desktop of a virtual display, driven through its controls like a user.
// Every case installs with the photo packs of the payload build as local packs.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BuildSettings.h"
#include "common/CommandLine.h"
#include "common/InstallFolder.h"
#include "common/Process.h"
#include "common/SimulationSwitches.h"
#include "common/Text.h"
#include "setup/InstallerMessages.h"
#include "tests/setupwindow/SetupDriver.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace setupwindowtest;
using vantreltest::TempFolder;

constexpr DWORD kStartTimeout = 30000;
constexpr DWORD kInstallTimeout = 120000;

constexpr wchar_t kInstallingText[] = L"Installing ID/password edition... Please wait.";
constexpr wchar_t kFailedText[] =
    L"Installation could not finish. Correct the problem and try again.";
constexpr wchar_t kInitialStatusFirstLine[] =
    L"Internet required for photo packs during first installation.\r\n";

// Photo pack identifiers and the file each one is installed as.
const std::vector<std::pair<int, std::wstring>> kPhotoPacks = {
    {373, L"vantrel-photo-230.dll"}, {374, L"vantrel-photo-240.dll"},
    {375, L"vantrel-photo-250.dll"}, {376, L"vantrel-photo-260.dll"},
    {377, L"vantrel-photo-270.dll"}, {378, L"vantrel-photo-280.dll"},
};

std::wstring WindowsPath(const char* path) {
    std::wstring text = vantrel::Utf8ToWide(path, vantrel::kInstallerText);
    std::replace(text.begin(), text.end(), L'/', L'\\');
    return text;
}

// The folder with the 76 files of this build: the local photo packs, and what
// an installed folder must hold.
using vantreltest::PayloadFolder;

std::wstring LocalPacksArguments() {
    return L"--local-photo-packs " + vantrel::QuoteArgument(PayloadFolder());
}

std::wstring ServerState() {
    return WindowsPath(VANTREL_SERVER_STATE);
}

// Serves this build's photo packs under their digests, with these answers
// for the first requests, and an empty request log.
void PreparePhotoPackServer(const std::vector<std::string>& scriptedAnswers) {
    for (const auto& [id, file] : kPhotoPacks) {
        const std::string bytes = vantreltest::ReadBytes(PayloadFolder() + L"\\" + file);
        const std::string digest = vantreltest::DigestOf(bytes);
        vantreltest::WriteBytes(ServerState() + L"\\root\\objects\\" +
                                    vantrel::Utf8ToWide(digest, vantrel::kInstallerText),
                                bytes);
    }
    std::string script;
    for (const std::string& answer : scriptedAnswers)
        script += answer + "\n";
    vantreltest::WriteBytes(ServerState() + L"\\script.jsonl", script);
    vantreltest::WriteBytes(ServerState() + L"\\requests.log", "");
}

std::set<std::wstring> FileNames(const std::wstring& folder) {
    std::set<std::wstring> names;
    for (const std::wstring& name : vantreltest::FolderEntries(folder))
        names.insert(name);
    return names;
}

void ExpectInstalledFolder(const std::wstring& folder) {
    std::set<std::wstring> expected = FileNames(PayloadFolder());
    ASSERT_EQ(expected.size(), 76u);
    expected.insert(vantrel::kInstallationMarkerName.wide);
    EXPECT_EQ(FileNames(folder), expected);
    EXPECT_EQ(vantreltest::ReadBytes(folder + L"\\" + vantrel::kInstallationMarkerName.wide),
              std::string(vantrel::kInstallationMarker));
}

std::wstring SendText(HWND window) {
    std::vector<wchar_t> buffer(4096);
    const LRESULT length =
        SendMessageW(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
    return std::wstring(buffer.data(), static_cast<std::size_t>(length));
}

// Everything the user could change, and Close; "Open software" apart.
const int kSettingsControls[] = {kFolderBox, kDesktopShortcutBox, kInstallButton, kBrowseButton};

void ExpectReady(const Installer& installer) {
    for (int id : kSettingsControls)
        EXPECT_TRUE(installer.Enabled(id)) << "control " << id;
    EXPECT_TRUE(installer.Enabled(kCloseButton));
    EXPECT_FALSE(installer.Visible(kOpenSoftwareButton));
}

// Waits for the end of an installation started with Install: success shows
// "Open software", failure a message box.
bool WaitForOutcome(const Installer& installer) {
    return WaitUntil(
        [&] { return installer.Visible(kOpenSoftwareButton) || installer.MessageBoxShown(); },
        kInstallTimeout);
}

// Waits for the installation to end without an error box, collecting every
// status text shown on the way.
void WaitForInstallation(Installer& installer, std::set<std::wstring>& statusTexts) {
    ASSERT_TRUE(WaitUntil(
        [&] {
            statusTexts.insert(installer.Text(kStatusBox));
            return installer.Visible(kOpenSoftwareButton) || installer.MessageBoxShown();
        },
        kInstallTimeout));
    ASSERT_FALSE(installer.MessageBoxShown())
        << vantrel::WideToUtf8(installer.TakeMessageBox(0).value().text);
}

void ExpectInstalledState(const Installer& installer) {
    EXPECT_TRUE(installer.Visible(kOpenSoftwareButton));
    EXPECT_TRUE(installer.Enabled(kOpenSoftwareButton));
    // Focus follows activation, which the display reports a moment later.
    EXPECT_TRUE(WaitUntil(
        [&] { return installer.FocusedWindow() == installer.Control(kOpenSoftwareButton); },
        kStartTimeout));
    EXPECT_TRUE(installer.Enabled(kCloseButton));
    for (int id : kSettingsControls)
        EXPECT_FALSE(installer.Enabled(id)) << "control " << id;
    const std::wstring status = installer.Text(kStatusBox);
    EXPECT_NE(status.find(L"installed"), std::wstring::npos) << vantrel::WideToUtf8(status);
    EXPECT_NE(status.find(L"Open software"), std::wstring::npos) << vantrel::WideToUtf8(status);
}

void ExpectNoProfileTraces() {
    const ProfileTraces traces = ReadProfileTraces();
    EXPECT_FALSE(traces.startMenuShortcut);
    EXPECT_FALSE(traces.desktopShortcut);
    EXPECT_FALSE(traces.registration);
    EXPECT_FALSE(traces.userData);
}

// The parameters the administrator copy must receive, spelled out: the folder
// exactly as entered, then every photo pack from the local folder.
std::wstring ExpectedElevatedParameters(const std::wstring& quotedFolder) {
    std::wstring parameters = L"--install-elevated " + quotedFolder;
    for (const auto& [id, file] : kPhotoPacks)
        parameters +=
            L" --photo-" + std::to_wstring(id) + L" \"" + PayloadFolder() + L"\\" + file + L"\"";
    return parameters;
}

void ExpectElevatedCommandLine(const std::wstring& commandLine, const std::wstring& folder,
                               const std::wstring& quotedFolder) {
    const std::wstring parameters = ExpectedElevatedParameters(quotedFolder);
    ASSERT_GE(commandLine.size(), parameters.size()) << vantrel::WideToUtf8(commandLine);
    EXPECT_EQ(commandLine.substr(commandLine.size() - parameters.size()), parameters)
        << vantrel::WideToUtf8(commandLine);
    const std::vector<std::wstring> arguments = vantrel::SplitCommandLine(commandLine.c_str());
    ASSERT_EQ(arguments.size(), 15u);
    EXPECT_EQ(arguments[1], L"--install-elevated");
    EXPECT_EQ(arguments[2], folder);
}

// Environment for one test: restored when the test ends.

[[maybe_unused]] ::testing::Environment* const desktop =
    ::testing::AddGlobalTestEnvironment(new vantreltest::OwnDesktop(L"VantrelSetupWindowTest"));

class SetupWindowTest : public ::testing::Test {
  protected:
    // The suites of one run share the prefix's profile.
    void SetUp() override { RemoveProfileTraces(); }
    void TearDown() override { RemoveProfileTraces(); }
};

struct ExpectedControl {
    const wchar_t* className;
    int id;
    DWORD styleBits;  // besides WS_CHILD; button types are compared as a type
    int x, y, width, height;
};

TEST_F(SetupWindowTest, OpensWithEveryControlWhereItBelongs) {
    Installer installer(L"");

    const HWND window = installer.Window();
    EXPECT_EQ(SendText(window), L"Vantrel ID / Password Setup");
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right - client.left, 658);
    EXPECT_EQ(client.bottom - client.top, 650);
    const LONG style = GetWindowLongW(window, GWL_STYLE);
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX),
              WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
    EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0);
    // Wine answers WM_GETICON only inside the process; the icons show on the
    // display instead, at the large and the small icon size.
    EXPECT_TRUE(vantreltest::DisplayedWindowHasIcons(L"Vantrel ID / Password Setup",
                                                     GetSystemMetrics(SM_CXICON),
                                                     GetSystemMetrics(SM_CXSMICON)));

    const ExpectedControl expected[] = {
        {L"Static", 0, SS_NOPREFIX, 24, 20, 600, 36},
        {L"Static", 0, SS_NOPREFIX, 24, 61, 605, 26},
        {L"Static", 0, SS_NOPREFIX, 24, 108, 590, 23},
        {L"Edit", kFolderBox, WS_TABSTOP | ES_AUTOHSCROLL, 24, 136, 490, 29},
        {L"Button", kBrowseButton, WS_TABSTOP | BS_PUSHBUTTON, 526, 136, 106, 29},
        {L"Static", 0, SS_NOPREFIX, 24, 166, 608, 20},
        {L"Button", kDesktopShortcutBox, WS_TABSTOP | BS_AUTOCHECKBOX, 24, 294, 608, 26},
        {L"Static", 0, SS_NOPREFIX, 24, 444, 608, 42},
        {L"Static", 0, SS_NOPREFIX, 24, 483, 608, 24},
        {L"Edit", kStatusBox, WS_VSCROLL | ES_READONLY | ES_MULTILINE, 24, 510, 608, 68},
        {L"Button", kInstallButton, WS_TABSTOP | BS_DEFPUSHBUTTON, 24, 590, 190, 36},
        {L"Button", kCloseButton, WS_TABSTOP | BS_PUSHBUTTON, 226, 590, 130, 36},
        {L"Button", kOpenSoftwareButton, WS_TABSTOP | BS_PUSHBUTTON, 432, 590, 200, 36},
    };
    const std::vector<HWND> controls = vantreltest::ChildWindows(window);
    ASSERT_EQ(controls.size(), std::size(expected));
    for (std::size_t i = 0; i < controls.size(); ++i) {
        SCOPED_TRACE("control #" + std::to_string(i + 1));
        const ExpectedControl& want = expected[i];
        vantreltest::ExpectControlPlacement(controls[i], want.className, want.id, want.x, want.y,
                                            want.width, want.height);
        const DWORD controlStyle = static_cast<DWORD>(GetWindowLongW(controls[i], GWL_STYLE));
        EXPECT_TRUE(controlStyle & WS_CHILD);
        const bool button = want.className == std::wstring(L"Button");
        const DWORD flags = button ? want.styleBits & ~BS_TYPEMASK : want.styleBits;
        EXPECT_EQ(controlStyle & flags, flags);
        if (button) {
            EXPECT_EQ(controlStyle & BS_TYPEMASK, want.styleBits & BS_TYPEMASK);
        }
        const DWORD extended = static_cast<DWORD>(GetWindowLongW(controls[i], GWL_EXSTYLE));
        EXPECT_EQ((extended & WS_EX_CLIENTEDGE) != 0, want.className == std::wstring(L"Edit"));
        EXPECT_EQ(IsWindowVisible(controls[i]) != FALSE, want.id != kOpenSoftwareButton);
    }

    vantrel::UniqueCoTaskString programFiles;
    ASSERT_TRUE(
        SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramFilesX64, 0, nullptr, programFiles.put())));
    const std::wstring texts[] = {
        L"Vantrel ID / Password Setup",
        L"Compact setup 7.80  |  Windows 10 / 11 (64-bit)",
        L"Choose installation location",
        std::wstring(programFiles.get()) + L"\\Vantrel Tessivo Server",
        L"Browse",
        L"Program Files or Browse a separate folder for this app. Windows may ask permission.",
        L"Create Desktop shortcut",
        L"",  // download note: first line checked below
        L"Help / WhatsApp: " +
            vantrel::Utf8ToWide(vantrel::settings::kSupportPhone, vantrel::kInstallerText),
        L"",  // status box: first line checked below
        L"Install",
        L"Close",
        L"Open software",
    };
    for (std::size_t i = 0; i < controls.size(); ++i) {
        if (texts[i].empty())
            continue;
        // What the user reads, with shortcut markers resolved.
        EXPECT_EQ(vantreltest::DisplayedText(controls[i]), texts[i]) << "control #" << i + 1;
    }
    const std::wstring downloadNote = vantreltest::DisplayedText(controls[7]);
    EXPECT_TRUE(downloadNote.starts_with(
        L"First install downloads 2.19 GB of photo packs; total app ~4.15 GB.\r\n"));
    EXPECT_EQ(std::count(downloadNote.begin(), downloadNote.end(), L'\n'), 1);
    const std::wstring status = installer.Text(kStatusBox);
    EXPECT_TRUE(status.starts_with(kInitialStatusFirstLine));
    EXPECT_EQ(std::count(status.begin(), status.end(), L'\n'), 1);
    EXPECT_TRUE(installer.Checked(kDesktopShortcutBox));

    // The controls paint on their own schedule; the picture waits for them.
    SendMessageW(window, WM_NULL, 0, 0);
    Sleep(500);
    EXPECT_TRUE(vantreltest::SaveScreenshot(VANTREL_ARTIFACTS_FOLDER "/setup-window-opened.png"));

    installer.Click(kCloseButton);
    EXPECT_EQ(installer.WaitForExit(kStartTimeout), 0u);
}

TEST_F(SetupWindowTest, FolderBoxOfWhiteSpaceOnlyAsksForAFolder) {
    Installer installer(LocalPacksArguments());
    const std::wstring initialStatus = installer.Text(kStatusBox);
    installer.SetText(kFolderBox, L" \t\u00A0\u3000\u2003 ");
    installer.Click(kInstallButton);

    const auto box = installer.TakeMessageBox(kStartTimeout);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->caption, L"Check settings");
    EXPECT_EQ(box->text, L"Choose an installation folder.");
    ExpectReady(installer);
    EXPECT_EQ(installer.Text(kStatusBox), initialStatus);
    ExpectNoProfileTraces();

    // Idle, the window closes from the system menu as any window does.
    PostMessageW(installer.Window(), WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(installer.WaitForExit(kStartTimeout), 0u);
}

TEST_F(SetupWindowTest, InstallsIntoANewProfileFolderWithoutElevationAndOpensTheSoftware) {
    TempFolder temp;
    const std::wstring folder = temp / L"new parent\\Vantrel Tessivo Server";
    Installer installer(LocalPacksArguments());
    ChildWatch elevation(installer.ProcessId(), kInstallerFile);
    installer.SetText(kFolderBox, L"  \t" + folder + L" \t");
    installer.Click(kInstallButton);

    std::set<std::wstring> statusTexts;
    ASSERT_NO_FATAL_FAILURE(WaitForInstallation(installer, statusTexts));
    EXPECT_TRUE(statusTexts.contains(kInstallingText));
    ExpectInstalledState(installer);
    EXPECT_FALSE(elevation.SawChild());

    ExpectInstalledFolder(folder);
    const ProfileTraces traces = ReadProfileTraces();
    EXPECT_TRUE(traces.startMenuShortcut);
    EXPECT_TRUE(traces.desktopShortcut);
    EXPECT_TRUE(traces.registration);
    EXPECT_EQ(traces.registeredLocation, folder);
    EXPECT_TRUE(traces.userData);

    // Without its program the software cannot open: the window stays.
    const std::wstring program = folder + L"\\Vantrel Tessivo.exe";
    const std::wstring aside = folder + L"\\moved aside.bin";
    ASSERT_TRUE(MoveFileW(program.c_str(), aside.c_str()));
    installer.Click(kOpenSoftwareButton);
    const auto box = installer.TakeMessageBox(kStartTimeout);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->caption, L"Open software");
    EXPECT_EQ(box->text, L"Cannot open software. Use its Desktop or Start Menu shortcut.");
    EXPECT_TRUE(installer.Running());
    EXPECT_TRUE(IsWindow(installer.Window()));

    // This platform runs every process elevated: the desktop's shell starts
    // the software, so that it would run as the signed-in user, never as a
    // child of the installer with its administrator rights.
    ASSERT_TRUE(MoveFileW(aside.c_str(), program.c_str()));
    ChildWatch directStart(installer.ProcessId(), L"Vantrel Tessivo.exe");
    installer.Click(kOpenSoftwareButton);
    std::optional<ForeignWindow> software;
    EXPECT_TRUE(WaitUntil(
        [&] { return (software = FindTopWindow(nullptr, L"Vantrel Tessivo")).has_value(); },
        kStartTimeout));
    EXPECT_FALSE(directStart.SawChild());
    EXPECT_EQ(installer.WaitForExit(kStartTimeout), 0u);
    if (software) {
        vantrel::UniqueKernelHandle process(OpenProcess(SYNCHRONIZE, FALSE, software->processId));
        PostMessageW(software->window, WM_CLOSE, 0, 0);
        if (process) {
            EXPECT_EQ(WaitForSingleObject(process.get(), kStartTimeout), WAIT_OBJECT_0);
        }
    }
}

// The registration names the folder in the one form the uninstaller compares
// it in, however the folder was typed.
TEST_F(SetupWindowTest, FolderTypedWithATrailingBackslashIsUninstalledWithItsRegistration) {
    TempFolder temp;
    const std::wstring folder = temp / L"typed\\Vantrel Tessivo Server";
    {
        Installer installer(LocalPacksArguments());
        installer.SetText(kFolderBox, folder + L"\\");
        installer.Click(kInstallButton);
        std::set<std::wstring> statusTexts;
        ASSERT_NO_FATAL_FAILURE(WaitForInstallation(installer, statusTexts));
        installer.Click(kCloseButton);
        EXPECT_EQ(installer.WaitForExit(kStartTimeout), 0u);
    }
    EXPECT_EQ(ReadProfileTraces().registeredLocation, folder);

    // Started as the registration's uninstall command starts it, and confirmed.
    const vantreltest::ProgramProcess uninstaller(folder + L"\\VantrelUninstall.exe", L"");
    ASSERT_TRUE(vantreltest::AnswerMessageBox(L"Vantrel uninstall", IDYES, kStartTimeout));
    const auto complete =
        vantreltest::AnswerMessageBox(L"Uninstall complete", IDOK, kInstallTimeout);
    ASSERT_TRUE(complete);
    const ProfileTraces traces = ReadProfileTraces();
    EXPECT_FALSE(traces.registration) << vantrel::WideToUtf8(traces.registeredLocation);
    EXPECT_FALSE(traces.startMenuShortcut);
    EXPECT_FALSE(traces.desktopShortcut);
    EXPECT_FALSE(vantreltest::Exists(folder + L"\\" + vantrel::kInstallationMarkerName.wide));
}

TEST_F(SetupWindowTest, LibrariesPlantedBesideTheProgramAreNeverLoaded) {
    // uxtheme.dll is loaded at run time once the window starts COM; Cabinet.dll
    // is the installer's own load, when the installation unpacks the main
    // program; the others are the installer's imports.
    const vantreltest::PlantedLibraries planted(
        vantreltest::ProgramFolder() + L"\\Vantrel Setup.exe",
        vantreltest::PlantedLibraries::kSystemLibraries);
    TempFolder temp;
    {
        Installer installer(LocalPacksArguments(), planted.Program());
        installer.Click(kDesktopShortcutBox);
        installer.SetText(kFolderBox, temp / L"Vantrel Tessivo Server");
        installer.Click(kInstallButton);
        std::set<std::wstring> statusTexts;
        ASSERT_NO_FATAL_FAILURE(WaitForInstallation(installer, statusTexts));
        installer.Click(kCloseButton);
        EXPECT_EQ(installer.WaitForExit(kStartTimeout), 0u);
    }
    EXPECT_EQ(planted.Loaded(), std::vector<std::wstring>{});
}

TEST_F(SetupWindowTest, ShowsTheWorkersStatusTextsWhileItDownloadsPhotoPacks) {
    TempFolder temp;
    const std::wstring folder = temp / L"downloaded";
    // The first pack's request is held back, so its status text stays long enough to be seen.
    PreparePhotoPackServer({R"({"delay": 3})"});
    Installer installer(L"--cache-dir " + vantrel::QuoteArgument(temp / L"cache"));
    installer.SetText(kFolderBox, folder);
    installer.Click(kInstallButton);

    std::set<std::wstring> statusTexts;
    ASSERT_NO_FATAL_FAILURE(WaitForInstallation(installer, statusTexts));
    EXPECT_TRUE(statusTexts.contains(
        L"Preparing full-quality photo pack 1 / 6. Internet is needed only for installation."));
    ExpectInstalledState(installer);
    ExpectInstalledFolder(folder);
    const std::string requests = vantreltest::ReadBytes(ServerState() + L"\\requests.log");
    EXPECT_EQ(std::count(requests.begin(), requests.end(), '\n'), 6) << requests;
}

TEST_F(SetupWindowTest, ElevatedPathInstallsAndTheWindowCannotCloseMeanwhile) {
    // Wine lets us write everywhere: the probe is told to refuse instead, and
    // every folder counts as the administrators' own, as Program Files does.
    vantreltest::ScopedEnvironmentVariable protectedFolder(
        vantrel::SimulationVariable(vantrel::Simulation::kSetupProtectedFolder), L"1");
    vantreltest::ScopedEnvironmentVariable administratorOnly(
        vantrel::SimulationVariable(vantrel::Simulation::kAdministratorOnlyFolders), L"1");
    TempFolder temp;
    // Typed with a trailing backslash and a "." step: the copy receives it as
    // typed, the per-user steps use the normal form, as a direct
    // installation does.
    const std::wstring folder = temp / L"elevated\\.\\Vantrel Tessivo Server\\";
    const std::wstring installedFolder = temp / L"elevated\\Vantrel Tessivo Server";
    Installer installer(LocalPacksArguments(), vantreltest::TestSwitchesProgram(kInstallerFile));
    ChildWatch elevation(installer.ProcessId(), kInstallerFile);
    installer.Click(kDesktopShortcutBox);
    ASSERT_TRUE(WaitUntil([&] { return !installer.Checked(kDesktopShortcutBox); }, kStartTimeout));
    installer.SetText(kFolderBox, folder);
    installer.Click(kInstallButton);

    // The administrator copy is held stopped: the worker waits for it.
    const std::wstring commandLine = elevation.WaitForChild(kInstallTimeout);
    ASSERT_FALSE(commandLine.empty());
    // A trailing backslash is doubled before the closing quote, so that the
    // copy receives the folder exactly as entered.
    ExpectElevatedCommandLine(commandLine, folder, L"\"" + folder + L"\\\"");

    EXPECT_EQ(installer.Text(kStatusBox), kInstallingText);
    EXPECT_FALSE(installer.Enabled(kInstallButton));
    const HWND window = installer.Window();
    SendMessageW(window, WM_CLOSE, 0, 0);
    SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    // Alt+F4 as the keyboard delivers it, then a round trip so it has been handled.
    PostMessageW(window, WM_SYSKEYDOWN, VK_F4, 1 | (1 << 29));
    SendMessageW(window, WM_NULL, 0, 0);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_TRUE(installer.Running());
    EXPECT_EQ(installer.Text(kStatusBox), kInstallingText);

    elevation.Resume();
    ASSERT_TRUE(WaitForOutcome(installer));
    ASSERT_FALSE(installer.MessageBoxShown())
        << vantrel::WideToUtf8(installer.TakeMessageBox(0).value().text);
    ExpectInstalledState(installer);
    ExpectInstalledFolder(installedFolder);
    const ProfileTraces traces = ReadProfileTraces();
    EXPECT_TRUE(traces.startMenuShortcut);
    EXPECT_FALSE(traces.desktopShortcut);
    EXPECT_TRUE(traces.registration);
    EXPECT_EQ(traces.registeredLocation, installedFolder);
    EXPECT_TRUE(traces.userData);

    // Installed, the window closes again.
    PostMessageW(window, WM_SYSKEYDOWN, VK_F4, 1 | (1 << 29));
    EXPECT_EQ(installer.WaitForExit(kStartTimeout), 0u);
}

TEST_F(SetupWindowTest, TheEndOfTheSessionIsRefusedWhileFilesAreReplacedAndAllowedAfter) {
    TempFolder temp;
    std::unique_ptr<Installer> installer;
    {
        vantreltest::ScopedEnvironmentVariable pause(
            vantrel::SimulationVariable(vantrel::Simulation::kPauseWhileReplacingFiles), L"1");
        installer = std::make_unique<Installer>(LocalPacksArguments(),
                                                vantreltest::TestSwitchesProgram(kInstallerFile));
    }
    EXPECT_EQ(vantreltest::AskToEndSession(installer->Window()), TRUE) << "nothing begun yet";
    installer->SetText(kFolderBox, temp / L"Vantrel Tessivo Server");
    installer->Click(kInstallButton);

    const vantreltest::ReplacementPause replacing(installer->ProcessId());
    ASSERT_TRUE(replacing.WaitUntilPaused(kInstallTimeout));
    EXPECT_EQ(vantreltest::AskToEndSession(installer->Window()), FALSE);
    // Only where the system can tell (not under Wine 8).
    if (const std::optional<std::wstring> reason =
            vantreltest::ShutdownBlockReason(installer->Window())) {
        EXPECT_EQ(*reason,
                  L"Vantrel Setup is replacing installation files; wait until it has finished.");
    }
    replacing.Resume();

    std::set<std::wstring> statusTexts;
    ASSERT_NO_FATAL_FAILURE(WaitForInstallation(*installer, statusTexts));
    ExpectInstalledState(*installer);
    EXPECT_EQ(vantreltest::AskToEndSession(installer->Window()), TRUE);
    if (const std::optional<std::wstring> reason =
            vantreltest::ShutdownBlockReason(installer->Window())) {
        EXPECT_EQ(*reason, L"");
    }
    installer->Click(kCloseButton);
}

TEST_F(SetupWindowTest, FailedInstallationIsReportedAndInstallCanBeRetried) {
    TempFolder temp;
    // Another edition's program without this edition's marker.
    vantreltest::WriteBytes(temp / L"Vantrel Tessivo.exe", "another edition");
    Installer installer(LocalPacksArguments());
    installer.Click(kDesktopShortcutBox);
    ASSERT_TRUE(WaitUntil([&] { return !installer.Checked(kDesktopShortcutBox); }, kStartTimeout));
    installer.SetText(kFolderBox, temp.Path());
    installer.Click(kInstallButton);

    const auto box = installer.TakeMessageBox(kInstallTimeout);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->caption, L"Installation error");
    EXPECT_EQ(
        box->text,
        L"This folder belongs to another Vantrel edition. Choose a separate folder for this app.");
    EXPECT_EQ(installer.Text(kStatusBox), kFailedText);
    ExpectReady(installer);
    EXPECT_FALSE(installer.Checked(kDesktopShortcutBox));
    EXPECT_EQ(FileNames(temp.Path()), std::set<std::wstring>{L"Vantrel Tessivo.exe"});
    ExpectNoProfileTraces();
}

TEST_F(SetupWindowTest, ProtectedFolderGoesToTheAdministratorCopyWhichFailsCleanly) {
    TempFolder temp;
    const std::wstring locked = temp / L"locked";
    ASSERT_TRUE(CreateDirectoryW(locked.c_str(), nullptr));
    const std::wstring folder = locked + L"\\Vantrel Tessivo Server";
    vantreltest::ImmutableFolder immutable(locked);
    ASSERT_TRUE(immutable.Made());
    vantreltest::ScopedEnvironmentVariable administratorOnly(
        vantrel::SimulationVariable(vantrel::Simulation::kAdministratorOnlyFolders), L"1");

    Installer installer(LocalPacksArguments(), vantreltest::TestSwitchesProgram(kInstallerFile));
    ChildWatch elevation(installer.ProcessId(), kInstallerFile);
    installer.SetText(kFolderBox, folder);
    installer.Click(kInstallButton);

    const std::wstring commandLine = elevation.WaitForChild(kInstallTimeout);
    ASSERT_FALSE(commandLine.empty());
    ExpectElevatedCommandLine(commandLine, folder, L"\"" + folder + L"\"");
    elevation.Resume();

    const auto box = installer.TakeMessageBox(kInstallTimeout);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->caption, L"Installation error");
    EXPECT_EQ(box->text,
              L"Installation in the protected folder could not finish. "
              L"Close Vantrel, check disk space and retry.");
    EXPECT_EQ(installer.Text(kStatusBox), kFailedText);
    ExpectReady(installer);
    EXPECT_TRUE(installer.Checked(kDesktopShortcutBox));
    EXPECT_FALSE(vantreltest::Exists(folder));
    ExpectNoProfileTraces();
}

// Neither gets an administrator copy, nor anything else: a system folder,
// and a folder the user cannot write (as with a "deny create files" entry)
// that someone besides the administrators may change, where an
// administrator copy could be steered.
TEST_F(SetupWindowTest, FoldersNoAdministratorCopyMayWorkInAreRefusedWithoutOne) {
    TempFolder temp;
    const std::wstring locked = temp / L"locked";
    ASSERT_TRUE(CreateDirectoryW(locked.c_str(), nullptr));
    vantreltest::ImmutableFolder immutable(locked);
    ASSERT_TRUE(immutable.Made());
    wchar_t windows[MAX_PATH] = {};
    ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
    const struct {
        std::wstring folder;
        std::wstring watched;  // where nothing may change
        std::wstring sentence;
    } cases[] = {
        {locked + L"\\Vantrel Tessivo Server", locked,
         L"This folder needs administrator permission but is not protected for administrators "
         L"only, so choose a folder of your own or ask an administrator to create this one."},
        {std::wstring(windows) + L"\\System32", std::wstring(windows) + L"\\System32",
         vantrel::Utf8ToWide(vantrel::kInstallerFolder.systemFolder, vantrel::kInstallerText)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(vantrel::WideToUtf8(c.folder));
        const std::vector<std::wstring> before = vantreltest::FolderEntries(c.watched);
        Installer installer(LocalPacksArguments());
        ChildWatch elevation(installer.ProcessId(), kInstallerFile);
        installer.SetText(kFolderBox, c.folder);
        installer.Click(kInstallButton);

        const auto box = installer.TakeMessageBox(kInstallTimeout);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->caption, L"Installation error");
        EXPECT_EQ(box->text, c.sentence);
        EXPECT_FALSE(elevation.SawChild());
        EXPECT_EQ(installer.Text(kStatusBox), kFailedText);
        ExpectReady(installer);
        EXPECT_EQ(vantreltest::FolderEntries(c.watched), before);
        ExpectNoProfileTraces();
    }
}

}  // namespace
