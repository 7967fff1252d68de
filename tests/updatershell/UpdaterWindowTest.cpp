// The updater end to end: the real "Vantrel Updater.exe" on a private desktop
// of a virtual display, started as a user or a shortcut would start it,
// driven through its controls, against installations made by the installer.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "common/CommandLine.h"
#include "common/Crypto.h"
#include "common/InstallFolder.h"
#include "common/Simulation.h"
#include "common/UniqueHandle.h"
#include "tests/support/ImportHook.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowDriver.h"
#include "updater/shell/SelfRelaunch.h"
#include "updater/shell/UpdaterWindow.h"

using namespace vantrel;
using vantreltest::ProgramProcess;
using vantreltest::ProgramWindow;
using vantreltest::ReadBytes;
using vantreltest::TempFolder;
using vantreltest::WaitUntil;
using vantreltest::WriteBytes;

namespace {

const std::wstring kPayload = Utf8ToWide(VANTREL_PAYLOAD_OUT, kUpdaterCrypto);
constexpr DWORD kStartTimeout = 30000;
constexpr DWORD kQuietMs = 3000;

constexpr wchar_t kUpdaterClass[] = L"VantrelSignedUpdater";
constexpr wchar_t kUpdaterTitle[] = L"Vantrel ID / Password Updater";
constexpr wchar_t kUninstallKeys[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

constexpr int kFolderBox = 101;
constexpr int kBrowseButton = 102;
constexpr int kCheckButton = 103;
constexpr int kInstallButton = 104;
constexpr int kCancelButton = 105;
constexpr int kStatusBox = 106;
constexpr int kOpenButton = 107;

constexpr wchar_t kReadyText[] = L"Ready. Select the folder where Vantrel is installed.";
constexpr wchar_t kNotAnInstallation[] =
    L"This folder is not an existing Vantrel installation. Install the full setup first.";

std::wstring BuiltUpdater() {
    return vantreltest::ProgramFolder() + L"\\" + kUpdaterProgramFile;
}

std::wstring LocalAppData() {
    const std::optional<std::wstring> folder = LocalAppDataFolder();
    if (!folder)
        throw std::runtime_error("no local application data folder");
    return *folder;
}

std::wstring CachedCopyOf(const std::wstring& updater) {
    const std::string bytes = ReadBytes(updater);
    return LocalAppData() + L"\\VantrelServer\\Updater\\" +
           Utf8ToWide(Sha256Hex(bytes.data(), bytes.size(), kUpdaterCrypto), kUpdaterCrypto) +
           L"\\" + kUpdaterProgramFile;
}

void Install(const std::wstring& folder) {
    const std::wstring line = QuoteArgument(vantreltest::ProgramFolder() + L"\\Vantrel Setup.exe") +
                              L" --install-test " + QuoteArgument(folder) +
                              L" --local-photo-packs " + QuoteArgument(kPayload);
    if (vantreltest::RunProcess(line) != 0)
        throw std::runtime_error("the installer failed");
}

void WriteLocation(const wchar_t* name, const std::wstring& location) {
    UniqueRegKey key;
    RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(kUninstallKeys) + name).c_str(), 0, nullptr, 0,
                    KEY_SET_VALUE, nullptr, key.put(), nullptr);
    RegSetValueExW(key.get(), L"InstallLocation", 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(location.c_str()),
                   static_cast<DWORD>((location.size() + 1) * sizeof(wchar_t)));
}

// Every updater window on the suite's desktop, the relaunched copies included.
std::vector<vantreltest::ForeignWindow> UpdaterWindows() {
    return vantreltest::FindTopWindows(kUpdaterClass);
}

// Waits for the window of a copy that another updater process started.
std::unique_ptr<ProgramWindow> WaitForCopyWindow(DWORD notThisProcess) {
    std::optional<DWORD> copy;
    WaitUntil(
        [&] {
            for (const auto& window : UpdaterWindows())
                if (window.processId != notThisProcess)
                    copy = window.processId;
            return copy.has_value();
        },
        kStartTimeout);
    if (!copy)
        return nullptr;
    return std::make_unique<ProgramWindow>(*copy, kUpdaterClass);
}

struct FileIdentity {
    DWORD volume = 0, indexHigh = 0, indexLow = 0;
    FILETIME written{};
};
FileIdentity IdentityOf(const std::wstring& path) {
    const UniqueFile file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    GetFileInformationByHandle(file.get(), &information);
    return {information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow,
            information.ftLastWriteTime};
}
bool SameIdentity(const FileIdentity& a, const FileIdentity& b) {
    return a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow &&
           CompareFileTime(&a.written, &b.written) == 0;
}

class Updater : public ProgramWindow {
  public:
    explicit Updater(const std::wstring& arguments, const std::wstring& program = BuiltUpdater())
        : ProgramWindow(program, kUpdaterClass, arguments) {}

    // The buttons of an idle window; Install only right after a check that found changes.
    void ExpectIdle(bool updateAvailable) const {
        for (int id : {kFolderBox, kBrowseButton, kCheckButton, kOpenButton})
            EXPECT_TRUE(Enabled(id)) << "control " << id;
        EXPECT_EQ(Enabled(kInstallButton), updateAvailable);
        EXPECT_FALSE(Enabled(kCancelButton));
    }
};

class DesktopEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { vantreltest::UseOwnDesktop(L"VantrelUpdaterWindowTest"); }
};
[[maybe_unused]] ::testing::Environment* const desktopEnvironment =
    ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

// One installation made by the installer for the whole suite; every case
// starts without registrations, cached copies or download caches.
class UpdaterWindow : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        temp_ = std::make_unique<TempFolder>();
        installation_ = *temp_ / L"Vantrel Tessivo Server";
        Install(installation_);
    }
    static void TearDownTestSuite() { temp_.reset(); }
    void SetUp() override { CleanProfile(); }
    void TearDown() override {
        // Copies the cases' updaters started end with the case.
        for (const auto& window : UpdaterWindows()) {
            try {
                ProgramProcess leftover(window.processId);
            } catch (const std::exception&) {
                // Ended by itself meanwhile.
            }
        }
        CleanProfile();
    }

    static void CleanProfile() {
        for (const wchar_t* name : {L"VantrelTessivoServer", L"VantrelTessivo"})
            RegDeleteKeyW(HKEY_CURRENT_USER, (std::wstring(kUninstallKeys) + name).c_str());
        vantreltest::RemoveTree(LocalAppData() + L"\\VantrelServer");
    }

    std::wstring InstalledUpdater() const { return installation_ + L"\\" + kUpdaterProgramFile; }

    static inline std::unique_ptr<TempFolder> temp_;
    static inline std::wstring installation_;
};

struct ExpectedControl {
    const wchar_t* className;
    int id;
    const wchar_t* text;  // null: checked separately
    DWORD style;          // besides WS_CHILD and WS_VISIBLE
    bool clientEdge;
    int x, y, width, height;
};

TEST_F(UpdaterWindow, OpensWithEveryControlWhereItBelongs) {
    Updater updater(L"--folder " + QuoteArgument(installation_));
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
        L"Help / WhatsApp: " + Utf8ToWide(settings::kSupportPhone, kUpdaterCrypto);
    const ExpectedControl expected[] = {
        {L"Static", 0, L"Vantrel ID / Password \u2014 signed software updates", 0, false, 22, 20,
         605, 28},
        {L"Static", 0, L"Existing installation folder", 0, false, 22, 61, 605, 22},
        {L"Edit", kFolderBox, installation_.c_str(), WS_TABSTOP | ES_AUTOHSCROLL, true, 22, 87, 492,
         31},
        {L"Button", kBrowseButton, L"Browse", WS_TABSTOP, false, 526, 87, 102, 31},
        {L"Button", kCheckButton, L"Check for updates", WS_TABSTOP, false, 22, 140, 190, 40},
        {L"Button", kInstallButton, L"Download & install update", WS_TABSTOP, false, 225, 140, 255,
         40},
        {L"Button", kCancelButton, L"Cancel", WS_TABSTOP, false, 493, 140, 135, 40},
        {L"Static", 0, nullptr, 0, false, 22, 197, 606, 44},
        {L"Edit", kStatusBox, kReadyText, WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY,
         true, 22, 253, 606, 126},
        {L"Button", kOpenButton, L"Open software", WS_TABSTOP, false, 22, 400, 190, 38},
        {L"Static", 0, support.c_str(), 0, false, 239, 408, 389, 27},
    };
    std::vector<HWND> controls;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        controls.push_back(child);
    ASSERT_EQ(controls.size(), std::size(expected));
    for (std::size_t i = 0; i < controls.size(); ++i) {
        SCOPED_TRACE("control #" + std::to_string(i + 1));
        const ExpectedControl& want = expected[i];
        wchar_t className[64] = {};
        GetClassNameW(controls[i], className, 64);
        EXPECT_EQ(_wcsicmp(className, want.className), 0) << WideToUtf8(className);
        EXPECT_EQ(GetDlgCtrlID(controls[i]), want.id);
        RECT box{};
        GetWindowRect(controls[i], &box);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&box), 2);
        EXPECT_EQ(box.left, want.x);
        EXPECT_EQ(box.top, want.y);
        EXPECT_EQ(box.right - box.left, want.width);
        EXPECT_EQ(box.bottom - box.top, want.height);
        // Plain push buttons: their type bits are zero, like any unset style bit.
        const DWORD controlStyle = static_cast<DWORD>(GetWindowLongW(controls[i], GWL_STYLE));
        EXPECT_EQ(controlStyle & ~(WS_CHILD | WS_VISIBLE | WS_DISABLED), want.style)
            << std::hex << controlStyle;
        const DWORD extended = static_cast<DWORD>(GetWindowLongW(controls[i], GWL_EXSTYLE));
        EXPECT_EQ((extended & WS_EX_CLIENTEDGE) != 0, want.clientEdge);
        wchar_t text[512] = {};
        SendMessageW(controls[i], WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
        if (want.text) {
            EXPECT_STREQ(text, want.text);
        } else {
            // The help text: what is downloaded, and that updates need the internet.
            EXPECT_NE(std::wstring(text).find(L"changed"), std::wstring::npos);
            EXPECT_NE(std::wstring(text).find(L"internet"), std::wstring::npos);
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

TEST_F(UpdaterWindow, TheProgramCarriesItsResourcesAndIsThePayloadsUpdater) {
    const std::string built = ReadBytes(BuiltUpdater());
    EXPECT_EQ(ReadBytes(kPayload + L"\\" + kUpdaterProgramFile), built);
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
    const Case cases[] = {
        {L"--folder " + QuoteArgument(notInstallation.Path()) + L" --check", notInstallation.Path(),
         kNotAnInstallation},
        // Without "--folder" first, the check still starts; the folder comes
        // from discovery, and the default one does not exist.
        {L"--other x --check", defaultFolder,
         L"Update folders must be regular folders, not links/junctions."},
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
    WriteLocation(L"VantrelTessivoServer", unmarked.Path());
    WriteLocation(L"VantrelTessivo", installation_);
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
        // The check started at once: the status box moved on from its first text.
        EXPECT_TRUE(
            WaitUntil([&] { return copyWindow->Text(kStatusBox) != kReadyText; }, kStartTimeout));
    }

    // A second start only verifies the copy it made before.
    const FileIdentity made = IdentityOf(copy);
    {
        ProgramProcess installed(InstalledUpdater(), L"");
        EXPECT_EQ(installed.WaitForExit(kStartTimeout), 0u);
        EXPECT_TRUE(WaitForCopyWindow(installed.ProcessId()));
    }
    EXPECT_TRUE(SameIdentity(IdentityOf(copy), made));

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
    // Wine runs every process elevated; the switch makes this one a standard user.
    std::unique_ptr<Updater> updater;
    {
        vantreltest::ScopedEnvironmentVariable standardUser(kSimulateUpdaterStandardUser, L"1");
        updater = std::make_unique<Updater>(L"");
    }
    vantreltest::ImmutableFolder immutable(installation_);
    ASSERT_TRUE(immutable.Made());
    // Typed with a trailing backslash, which the copy receives unchanged.
    const std::wstring typed = installation_ + L"\\";
    updater->SetText(kFolderBox, typed);
    updater->Click(kCheckButton);
    EXPECT_EQ(updater->WaitForExit(kStartTimeout), 0u);

    const auto copyWindow = WaitForCopyWindow(updater->ProcessId());
    ASSERT_TRUE(copyWindow);
    EXPECT_EQ(vantreltest::SplitCommandLine(copyWindow->CommandLine()),
              (std::vector<std::wstring>{CachedCopyOf(InstalledUpdater()), L"--folder", typed,
                                         L"--check"}));
    EXPECT_EQ(copyWindow->Text(kFolderBox), typed);
    // Elevated, the copy runs the check itself instead of asking again.
    EXPECT_TRUE(
        WaitUntil([&] { return copyWindow->Text(kStatusBox) != kReadyText; }, kStartTimeout));
    EXPECT_FALSE(WaitUntil([&] { return UpdaterWindows().size() > 1; }, kQuietMs));
    EXPECT_TRUE(copyWindow->Running());
}

TEST_F(UpdaterWindow, AnElevatedUpdaterRunsTheOperationOnAProtectedFolderItself) {
    vantreltest::ImmutableFolder immutable(installation_);
    ASSERT_TRUE(immutable.Made());
    Updater updater(L"--folder " + QuoteArgument(installation_));
    vantreltest::ChildWatch relaunch(updater.ProcessId(), kUpdaterProgramFile);
    updater.Click(kCheckButton);
    EXPECT_TRUE(WaitUntil([&] { return updater.Text(kStatusBox) != kReadyText; }, kStartTimeout));
    EXPECT_FALSE(relaunch.SawChild());
    EXPECT_TRUE(updater.Running());
}

TEST_F(UpdaterWindow, OpenSoftwareHasTheDesktopShellStartTheProgramOfTheFolderBox) {
    Updater updater(L"--folder " + QuoteArgument(installation_));
    updater.Click(kOpenButton);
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

// --- The window inside this process ------------------------------------------

struct BoxShown {
    std::wstring caption, text;
    UINT type;
};
std::vector<BoxShown> boxes;
int WINAPI RecordBox(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
    boxes.push_back({caption, text, type});
    return IDOK;
}
HANDLE WINAPI RefuseThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD,
                           LPDWORD) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}
HRESULT WINAPI RefuseObject(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID* object) {
    *object = nullptr;
    return REGDB_E_CLASSNOTREG;
}

// The updater window made in this process, its message boxes recorded
// instead of shown.
class InProcessWindow {
  public:
    explicit InProcessWindow(const std::wstring& folder)
        : window_(CreateUpdaterWindow(GetModuleHandleW(nullptr), folder, SW_SHOW)) {
        boxes.clear();
    }
    ~InProcessWindow() {
        if (IsWindow(window_))
            DestroyWindow(window_);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    HWND Get() const { return window_; }
    void Command(int id) const { SendMessageW(window_, WM_COMMAND, id, 0); }
    bool Enabled(int id) const { return IsWindowEnabled(GetDlgItem(window_, id)) != FALSE; }

  private:
    vantreltest::ImportHook boxHook_{L"user32.dll", "MessageBoxW",
                                     reinterpret_cast<void*>(&RecordBox)};
    HWND window_;
};

TEST_F(UpdaterWindow, InProcessControlsUseTheGuiFontAndAWorkerThatCannotStartLeavesTheWindowIdle) {
    InProcessWindow window(installation_);
    // Font handles mean something only inside their process: every control
    // shows in the stock GUI font.
    for (HWND child = GetWindow(window.Get(), GW_CHILD); child;
         child = GetWindow(child, GW_HWNDNEXT))
        EXPECT_EQ(reinterpret_cast<HGDIOBJ>(SendMessageW(child, WM_GETFONT, 0, 0)),
                  GetStockObject(DEFAULT_GUI_FONT));
    {
        vantreltest::ImportHook thread(L"kernel32.dll", "CreateThread",
                                       reinterpret_cast<void*>(&RefuseThread));
        window.Command(kCheckButton);
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, L"Vantrel updater");
    EXPECT_EQ(boxes[0].text, L"Cannot start the update. Close other programs and retry.");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONERROR));
    EXPECT_TRUE(window.Enabled(kCheckButton));
    EXPECT_FALSE(window.Enabled(kCancelButton));
    SendMessageW(window.Get(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window.Get()));
}

TEST_F(UpdaterWindow, InProcessWithoutTheShellsObjectsBrowseDoesNothingAndOpenSaysWhereToOpen) {
    InProcessWindow window(installation_);
    vantreltest::ImportHook objects(L"ole32.dll", "CoCreateInstance",
                                    reinterpret_cast<void*>(&RefuseObject));
    window.Command(kBrowseButton);
    EXPECT_TRUE(boxes.empty());
    window.Command(kOpenButton);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, L"Open software");
    EXPECT_EQ(boxes[0].text,
              L"Update complete. Open software from its Desktop or Start Menu shortcut.");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONINFORMATION));
    EXPECT_TRUE(window.Enabled(kOpenButton));
}

}  // namespace
