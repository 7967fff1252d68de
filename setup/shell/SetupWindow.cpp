#include "setup/shell/SetupWindow.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BuildSettings.h"
#include "common/ComApartment.h"
#include "common/DesktopLaunch.h"
#include "common/Error.h"
#include "common/ExitCodes.h"
#include "common/FileNames.h"
#include "common/InstallFolder.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/MainWindow.h"
#include "common/MessageLoop.h"
#include "common/PostOwned.h"
#include "common/Process.h"
#include "common/UniqueHandle.h"
#include "setup/InstallerMessages.h"
#include "setup/shell/InstallWorker.h"
#include "common/ShutdownBlock.h"

namespace vantrel {

namespace {

constexpr MainWindowSpec kWindow{kSetupWindowClass, L"Vantrel ID / Password Setup", 658, 650};

// The settings controls, enabled again after a failure; "Close" is separate
// because a successful installation gives it back alone.
constexpr int kSettingsControls[] = {kFolderBox, kDesktopShortcutBox, kInstallButton,
                                     kBrowseButton};

constexpr wchar_t kInstallingText[] = L"Installing ID/password edition... Please wait.";
constexpr wchar_t kFailedText[] =
    L"Installation could not finish. Correct the problem and try again.";
constexpr char kNoFolder[] = "Choose an installation folder.";
constexpr char kNoProgramFiles[] = "Cannot locate Windows user folder.";
constexpr wchar_t kCannotOpen[] = L"Cannot open software. Use its Desktop or Start Menu shortcut.";
constexpr wchar_t kCheckSettingsCaption[] = L"Check settings";
constexpr wchar_t kInstallationErrorCaption[] = L"Installation error";
constexpr wchar_t kOpenSoftwareCaption[] = L"Open software";
// What the system shows while the installation's files are being replaced.
constexpr wchar_t kReplacingReason[] =
    L"Vantrel Setup is replacing installation files; wait until it has finished.";
// Texts that come from build settings and the system are filled in at
// creation. Labels show their texts as they stand (SS_NOPREFIX), never taking
// an "&" as a shortcut marker.
enum ControlIndex {
    kTitleText,
    kVersionText,
    kChooseText,
    kFolder,
    kBrowse,
    kFolderHint,
    kShortcut,
    kDownloadNote,
    kHelpText,
    kStatus,
    kInstall,
    kClose,
    kOpenSoftware,
    kControlCount
};
constexpr ControlSpec kControls[kControlCount] = {
    {L"STATIC", 0, SS_NOPREFIX, 0, 24, 20, 600, 36, kWindow.title},
    {L"STATIC", 0, SS_NOPREFIX, 0, 24, 61, 605, 26, nullptr},
    {L"STATIC", 0, SS_NOPREFIX, 0, 24, 108, 590, 23, L"Choose installation location"},
    {L"EDIT", kFolderBox, WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, 24, 136, 490, 29, nullptr},
    {L"BUTTON", kBrowseButton, WS_TABSTOP, 0, 526, 136, 106, 29, L"Browse"},
    {L"STATIC", 0, SS_NOPREFIX, 0, 24, 166, 608, 20,
     L"Program Files or Browse a separate folder for this app. Windows may ask permission."},
    {L"BUTTON", kDesktopShortcutBox, WS_TABSTOP | BS_AUTOCHECKBOX, 0, 24, 294, 608, 26,
     L"Create Desktop shortcut"},
    {L"STATIC", 0, SS_NOPREFIX, 0, 24, 444, 608, 42,
     L"First install downloads 2.19 GB of photo packs; total app ~4.15 GB.\r\n"
     L"Photo packs already on this PC are checked and reused."},
    {L"STATIC", 0, SS_NOPREFIX, 0, 24, 483, 608, 24, nullptr},
    {L"EDIT", kStatusBox, WS_VSCROLL | ES_READONLY | ES_MULTILINE, WS_EX_CLIENTEDGE, 24, 510, 608,
     68,
     L"Internet required for photo packs during first installation.\r\n"
     L"Existing matching photo packs, charts, jobs and settings stay untouched."},
    {L"BUTTON", kInstallButton, WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 24, 590, 190, 36, L"Install"},
    {L"BUTTON", kCloseButton, WS_TABSTOP, 0, 226, 590, 130, 36, L"Close"},
    {L"BUTTON", kOpenSoftwareButton, WS_TABSTOP, 0, 432, 590, 200, 36, L"Open software"},
};

// Window state: the window thread is the only one that touches it.
HWND mainWindow = nullptr;
UniqueFont bodyFont;
UniqueFont titleFont;
bool busy = false;

UniqueFont CreateSegoeFont(int height, int weight) {
    return UniqueFont(CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                  OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                                  DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI"));
}

std::wstring Wide(std::string_view text) {
    return Utf8ToWide(text, kInstallerText);
}

void ShowError(const std::wstring& message, const wchar_t* caption) {
    MessageBoxW(mainWindow, message.c_str(), caption, MB_ICONERROR);
}

void EnableControl(int id, bool enable) {
    EnableWindow(GetDlgItem(mainWindow, id), enable ? TRUE : FALSE);
}

void EnableSettings(bool enable) {
    for (int id : kSettingsControls)
        EnableControl(id, enable);
}

std::wstring DefaultFolder() {
    UniqueCoTaskString programFiles;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_ProgramFilesX64, 0, nullptr, programFiles.put())))
        throw Error(kNoProgramFiles);
    return JoinPath(programFiles.get(), kProductFolderName.wide);
}

// Space, tab, the line-end controls and every Unicode space separator.
bool IsWhiteSpace(wchar_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::wstring ReadFolderBox() {
    HWND box = GetDlgItem(mainWindow, kFolderBox);
    std::vector<wchar_t> buffer(static_cast<std::size_t>(GetWindowTextLengthW(box)) + 1);
    const int length = GetWindowTextW(box, buffer.data(), static_cast<int>(buffer.size()));
    std::wstring text(buffer.data(), static_cast<std::size_t>(length > 0 ? length : 0));
    while (!text.empty() && IsWhiteSpace(text.back()))
        text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && IsWhiteSpace(text[start]))
        ++start;
    return text.substr(start);
}

void CreateControls(HINSTANCE instance, const std::wstring& defaultFolder) {
    const std::wstring version =
        L"Compact setup " + Wide(settings::kVersion) + L"  |  Windows 10 / 11 (64-bit)";
    const std::wstring help = L"Help / WhatsApp: " + Wide(settings::kSupportPhone);
    for (int i = 0; i < kControlCount; ++i) {
        const wchar_t* text = kControls[i].text   ? kControls[i].text
                              : i == kVersionText ? version.c_str()
                              : i == kHelpText    ? help.c_str()
                                                  : defaultFolder.c_str();
        CreateControl(mainWindow, instance, kControls[i], text,
                      i == kTitleText ? titleFont.get() : bodyFont.get());
    }
    SendDlgItemMessageW(mainWindow, kDesktopShortcutBox, BM_SETCHECK, BST_CHECKED, 0);
    ShowWindow(GetDlgItem(mainWindow, kOpenSoftwareButton), SW_HIDE);
}

void SetWindowIcons(HINSTANCE instance) {
    const struct {
        int width, height;
        WPARAM kind;
    } icons[] = {{SM_CXICON, SM_CYICON, ICON_BIG}, {SM_CXSMICON, SM_CYSMICON, ICON_SMALL}};
    for (const auto& icon : icons) {
        // Shared icons belong to the system: never destroyed here.
        HANDLE image =
            LoadImageW(instance, MAKEINTRESOURCEW(kProgramIconResource), IMAGE_ICON,
                       GetSystemMetrics(icon.width), GetSystemMetrics(icon.height), LR_SHARED);
        if (image)
            SendMessageW(mainWindow, WM_SETICON, icon.kind, reinterpret_cast<LPARAM>(image));
    }
}

void OnCreate(HWND window) {
    mainWindow = window;
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    bodyFont = CreateSegoeFont(-17, FW_NORMAL);
    titleFont = CreateSegoeFont(-25, FW_SEMIBOLD);
    // Without Program Files the window still works: the user types or
    // browses to a folder instead.
    std::wstring defaultFolder;
    bool noDefaultFolder = false;
    try {
        defaultFolder = DefaultFolder();
    } catch (const Error&) {
        noDefaultFolder = true;
    }
    CreateControls(instance, defaultFolder);
    SetWindowIcons(instance);
    if (noDefaultFolder)
        ShowError(Wide(kNoProgramFiles), kCheckSettingsCaption);
}

void Begin() {
    try {
        const std::wstring folder = ReadFolderBox();
        if (folder.empty())
            throw Error(kNoFolder);
        const bool desktopShortcut =
            SendDlgItemMessageW(mainWindow, kDesktopShortcutBox, BM_GETCHECK, 0, 0) == BST_CHECKED;
        busy = true;
        EnableSettings(false);
        EnableControl(kCloseButton, false);
        EnableControl(kOpenSoftwareButton, false);
        SetDlgItemTextW(mainWindow, kStatusBox, kInstallingText);
        StartInstallWorker(mainWindow,
                           std::make_unique<InstallJob>(InstallJob{folder, desktopShortcut}));
    } catch (...) {
        // Only a worker that started owns the busy state.
        busy = false;
        EnableSettings(true);
        EnableControl(kCloseButton, true);
        ShowError(Wide(HandledFailureSentence()), kCheckSettingsCaption);
    }
}

// Opens the dialog in the folder the box names, or in its parent while the
// folder is still to be created.
void PickFolder() {
    std::wstring start = ReadFolderBox();
    if (!start.empty() && GetFileAttributesW(start.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::filesystem::path path(start);
        if (!path.has_filename() && path.has_relative_path())
            path = path.parent_path();  // trailing separator
        start = path.parent_path().wstring();
    }
    if (const std::optional<std::wstring> chosen =
            BrowseForFolder(mainWindow, L"Select the exact installation folder", start))
        SetDlgItemTextW(mainWindow, kFolderBox, chosen->c_str());
}

// An elevated window has the desktop's shell start the software, so that it
// runs as the signed-in user and not with administrator rights.
// That shell reports its own failures, not to this window, so a program
// that is not there is told here.
bool StartSoftware(const std::wstring& program) {
    if (TokenIsElevated())
        return GetFileAttributesW(program.c_str()) != INVALID_FILE_ATTRIBUTES &&
               OpenThroughDesktopShell(program, ParentFolder(program));
    const HINSTANCE started = ShellExecuteW(mainWindow, L"open", program.c_str(), nullptr,
                                            ParentFolder(program).c_str(), SW_SHOWNORMAL);
    // ShellExecuteW reports success as a value above 32; the values up to 32
    // are its error codes.
    constexpr INT_PTR kLastShellExecuteError = 32;
    return reinterpret_cast<INT_PTR>(started) > kLastShellExecuteError;
}

void OpenSoftware() {
    const std::wstring program = JoinPath(ReadFolderBox(), kMainProgramName.wide);
    if (StartSoftware(program)) {
        DestroyWindow(mainWindow);
        return;
    }
    ShowError(kCannotOpen, kOpenSoftwareCaption);
}

void OnInstallDone() {
    // The run is over whatever its result says: the window can be closed again
    // before anything else may fail.
    busy = false;
    EnableControl(kCloseButton, true);
    const std::unique_ptr<InstallResult> result = FinishInstallWorker();
    if (result->success) {
        // One window run installs once: the settings stay disabled.
        SetDlgItemTextW(mainWindow, kStatusBox, result->completionText.c_str());
        HWND open = GetDlgItem(mainWindow, kOpenSoftwareButton);
        ShowWindow(open, SW_SHOW);
        EnableWindow(open, TRUE);
        SetFocus(open);
        return;
    }
    SetDlgItemTextW(mainWindow, kStatusBox, kFailedText);
    EnableSettings(true);
    ShowError(result->errorMessage, kInstallationErrorCaption);
}

// "Close" asks as the system menu does: not while an installation runs.
void RequestClose() {
    SendMessageW(mainWindow, WM_CLOSE, 0, 0);
}

constexpr ClickHandler kClickHandlers[] = {
    {kInstallButton, Begin},
    {kCloseButton, RequestClose},
    {kBrowseButton, PickFolder},
    {kOpenSoftwareButton, OpenSoftware},
};

LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (const std::optional<LRESULT> answer =
            AnswerShutdownBlockMessage(window, message, kReplacingReason))
        return *answer;
    switch (message) {
        case WM_CREATE:
            OnCreate(window);
            return 0;
        case WM_COMMAND:
            HandleClick(wParam, kClickHandlers);
            return 0;
        case WM_CLOSE:
            // Not even Alt+F4 or the system menu may end an installation half-way.
            if (!busy)
                DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            bodyFont.reset();
            titleFont.reset();
            PostQuitMessage(0);
            return 0;
        case WM_INSTALL_DONE:
            OnInstallDone();
            return 0;
        case WM_INSTALL_STATUS: {
            const std::unique_ptr<std::wstring> text = TakePosted<std::wstring>(lParam);
            SetDlgItemTextW(window, kStatusBox, text->c_str());
            return 0;
        }
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

// What no step expected, shown as the installation's failure.
void ReportUnexpectedFailure(const char* sentence) {
    ShowError(SentenceToWide(sentence, kInstallerText), kInstallationErrorCaption);
}

}  // namespace

int RunSetupWindow(HINSTANCE instance, int showCommand) {
    const ComApartment com;
    if (!com.Initialised())
        return kExitFailure;

    HWND window = CreateMainWindow(instance, kWindow,
                                   CatchingWindowProcedure<HandleMessage, ReportUnexpectedFailure>,
                                   nullptr, showCommand);
    if (!window)
        return kExitFailure;
    UpdateWindow(window);

    const int exitCode = RunMessageLoop(window);
    try {
        JoinInstallWorker();
    } catch (...) {
        // A worker still running when the loop ended has no window left to
        // tell; its failure is the program's.
        return kExitFailure;
    }
    return exitCode;
}

}  // namespace vantrel
