#include "updater/shell/UpdaterWindow.h"

#include <memory>
#include <optional>
#include <vector>

#include "BuildSettings.h"
#include "common/Paths.h"
#include "common/FileNames.h"
#include "common/Text.h"
#include "common/Error.h"
#include "common/FolderSecurity.h"
#include "common/InstallFolder.h"
#include "common/MainWindow.h"
#include "common/MessageLoop.h"
#include "common/UniqueHandle.h"
#include "common/PostOwned.h"
#include "updater/transaction/UpdaterMessages.h"
#include "common/DesktopLaunch.h"
#include "updater/shell/SelfRelaunch.h"
#include "updater/shell/UpdateWorker.h"
#include "common/ShutdownBlock.h"
#include "updater/shell/UserFolders.h"
#include "updater/transaction/Installation.h"

namespace vantrel {

namespace {

constexpr MainWindowSpec kWindow{kUpdaterWindowClass, L"Vantrel ID / Password Updater", 650, 458};

// What the system shows while the update's or recovery's files are being replaced.
constexpr wchar_t kReplacingReason[] =
    L"Vantrel Updater is replacing software files; wait until the update has finished or been "
    L"rolled back.";
constexpr wchar_t kNotFinishedCaption[] = L"Update did not finish";
constexpr wchar_t kConfirmCaption[] = L"Install Vantrel update";
constexpr wchar_t kConfirmText[] =
    L"Close every Vantrel Tessivo window first. Keep CorelDRAW open.\n\nInstall the verified "
    L"update now? Your licence, CSVs, charts and jobs will be kept.";
constexpr wchar_t kOpenSoftwareCaption[] = L"Open software";
constexpr wchar_t kOpenFromShortcut[] =
    L"Update complete. Open software from its Desktop or Start Menu shortcut.";
constexpr wchar_t kStoppingText[] =
    L"Stopping download. File installation/recovery finishes safely before closing.";
constexpr wchar_t kFinishingText[] = L"Finishing safely. Please wait, then close this window.";
constexpr wchar_t kPickerTitle[] = L"Select existing Vantrel installation folder";

// Labels show their text as it stands (SS_NOPREFIX): the support label comes
// from a build setting, and is filled in at creation like the folder.
enum ControlIndex {
    kTitleText,
    kFolderLabel,
    kFolder,
    kBrowse,
    kCheck,
    kInstall,
    kCancel,
    kHelpText,
    kStatus,
    kOpenSoftware,
    kSupportLabel,
    kControlCount
};
constexpr ControlSpec kControls[kControlCount] = {
    {L"STATIC", 0, SS_NOPREFIX, 0, 22, 20, 605, 28,
     L"Vantrel ID / Password \u2014 signed software updates"},
    {L"STATIC", 0, SS_NOPREFIX, 0, 22, 61, 605, 22, L"Existing installation folder"},
    {L"EDIT", kFolderBox, WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, 22, 87, 492, 31, nullptr},
    {L"BUTTON", kBrowseButton, WS_TABSTOP, 0, 526, 87, 102, 31, L"Browse"},
    {L"BUTTON", kCheckButton, WS_TABSTOP, 0, 22, 140, 190, 40, L"Check for updates"},
    // A single "&" would mark the next letter as the button's shortcut key.
    {L"BUTTON", kInstallButton, WS_TABSTOP, 0, 225, 140, 255, 40, L"Download && install update"},
    {L"BUTTON", kCancelButton, WS_TABSTOP, 0, 493, 140, 135, 40, L"Cancel"},
    {L"STATIC", 0, SS_NOPREFIX, 0, 22, 197, 606, 44,
     L"Only the files that changed are downloaded; everything else stays as it is. Updates need "
     L"an internet connection."},
    {L"EDIT", kStatusBox, WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY,
     WS_EX_CLIENTEDGE, 22, 253, 606, 126, L"Ready. Select the folder where Vantrel is installed."},
    {L"BUTTON", kOpenSoftwareButton, WS_TABSTOP, 0, 22, 400, 190, 38, L"Open software"},
    {L"STATIC", 0, SS_NOPREFIX, 0, 239, 408, 389, 27, nullptr},
};

// Which controls are enabled in each state; one refresh step applies it.
struct EnableRule {
    int id;
    bool idle;
    bool idleWithUpdate;
    bool busy;
};
constexpr EnableRule kEnableRules[] = {
    {kFolderBox, true, true, false},      {kBrowseButton, true, true, false},
    {kCheckButton, true, true, false},    {kOpenSoftwareButton, true, true, false},
    {kInstallButton, false, true, false}, {kCancelButton, false, false, true},
};

// Window state, touched by the window thread only. The session is what an
// operation works on: the window prepares it before the worker starts, and
// while the worker runs only sets its cancel flag.
HWND mainWindow = nullptr;
// An elevated window works on the folder it was started with and offers no
// way to pick another: a folder dialog is a shell, which would run with the
// administrator's rights for whoever sits at the keyboard.
std::optional<std::wstring> fixedFolder;
bool busy = false;
bool updateAvailable = false;
UpdateSession session;

void ShowUpdaterError(const char* sentence) {
    MessageBoxW(mainWindow, SentenceToWide(sentence, kUpdaterText).c_str(), kUpdaterCaption,
                MB_ICONERROR);
}

void SetStatus(const wchar_t* text) {
    SetDlgItemTextW(mainWindow, kStatusBox, text);
}

std::wstring ControlText(int id) {
    const int length = GetWindowTextLengthW(GetDlgItem(mainWindow, id));
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length > 0 ? length : 0) + 1);
    const UINT read =
        GetDlgItemTextW(mainWindow, id, buffer.data(), static_cast<int>(buffer.size()));
    return std::wstring(buffer.data(), read);
}

// The folder an operation or "Open software" works on.
std::wstring ChosenFolderText() {
    return fixedFolder ? *fixedFolder : ControlText(kFolderBox);
}

void RefreshButtons(bool nowBusy) {
    busy = nowBusy;
    for (const EnableRule& rule : kEnableRules) {
        const bool enabled = busy ? rule.busy : updateAvailable ? rule.idleWithUpdate : rule.idle;
        // A window with its folder fixed has no Browse button.
        if (const HWND control = GetDlgItem(mainWindow, rule.id))
            EnableWindow(control, enabled ? TRUE : FALSE);
    }
}

void Begin(bool install) {
    if (busy)
        return;
    try {
        // The form the installer registered the folder in. An empty box has
        // no absolute form; the installation check refuses it as it stands.
        const std::wstring typed = ChosenFolderText();
        const std::wstring folder = typed.empty() ? typed : AbsoluteNormalFolder(typed);
        RefuseSystemFolder(folder);
        ReadInstalledVersion(folder);
        const bool writable = UpdaterWriteProbe(folder);
        // An elevated process whose probe still fails asks for nothing
        // more: a new elevated copy would only fail the same probe and start
        // the next one. It trusts nothing of how it was started, and works
        // only in a folder that no other user can change.
        if (ProcessIsElevated()) {
            RefuseElevatedWorkIn(folder, writable);
        } else if (!writable) {
            Relaunch(mainWindow, folder);
            DestroyWindow(mainWindow);
            return;
        }
        if (install && MessageBoxW(mainWindow, kConfirmText, kConfirmCaption,
                                   MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
        // The run creates the cache, and only once it has checked what of
        // its path exists: a folder made here could appear at the far end of
        // a link planted in the user's folders. With administrator rights
        // for a folder that administrators alone control, the run keeps its
        // downloads inside that folder and never touches the user's cache.
        // A folder that only this account changes besides them keeps this
        // account's cache, as an unelevated run of the account does.
        session.installationFolder = folder;
        session.elevated = ProcessIsElevated() && HoldAdministratorFolder(folder).has_value();
        session.cacheFolder = session.elevated ? std::wstring() : DownloadCacheFolder(folder);
        session.cancelRequested.store(false);
        RefreshButtons(true);
        StartUpdateWorker(mainWindow, session, install);
    } catch (...) {
        // A worker that never started leaves the window idle again.
        RefreshButtons(false);
        ShowUpdaterError(HandledFailureSentence());
    }
}

void OnFinished() {
    // The run is over whatever its result says: the window is idle and can be
    // closed again before anything else may fail.
    RefreshButtons(false);
    const std::unique_ptr<UpdateRunResult> result = FinishUpdateWorker();
    if (!result->failed) {
        updateAvailable = !result->install && result->updateAvailable;
        RefreshButtons(false);
        return;
    }
    const std::wstring message = result->message.empty()
                                     ? SentenceToWide(kOutOfMemoryMessage, kUpdaterText)
                                     : result->message;
    SetStatus(message.c_str());
    MessageBoxW(mainWindow, message.c_str(), kNotFinishedCaption, MB_ICONERROR);
}

void PickFolder() {
    if (fixedFolder)
        return;
    const std::optional<std::wstring> chosen = BrowseForFolder(mainWindow, kPickerTitle, L"");
    if (!chosen)
        return;
    SetDlgItemTextW(mainWindow, kFolderBox, chosen->c_str());
    updateAvailable = false;
    RefreshButtons(false);
}

// The folder box as typed, not normalised; whether the program is there is
// the shell's to find out.
void OpenSoftware() {
    const std::wstring program = JoinPath(ChosenFolderText(), kMainProgramName.wide);
    if (!OpenThroughDesktopShell(program, ParentFolder(program)))
        MessageBoxW(mainWindow, kOpenFromShortcut, kOpenSoftwareCaption, MB_ICONINFORMATION);
}

void CreateControls(HINSTANCE instance, const std::wstring& folder) {
    const HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    // A build setting; the conversion cannot fail the window.
    const std::wstring supportLabel =
        L"Help / WhatsApp: " + SentenceToWide(settings::kSupportPhone, kUpdaterText);
    for (int i = 0; i < kControlCount; ++i) {
        ControlSpec control = kControls[i];
        if (fixedFolder && control.id == kBrowseButton)
            continue;
        if (fixedFolder && control.id == kFolderBox)
            control.style |= ES_READONLY;
        const wchar_t* text = control.text         ? control.text
                              : i == kSupportLabel ? supportLabel.c_str()
                                                   : folder.c_str();
        CreateControl(mainWindow, instance, control, text, font);
    }
}

void StartCheck() {
    updateAvailable = false;
    Begin(false);
}

void StartInstallation() {
    Begin(true);
}

void RequestStop() {
    session.cancelRequested.store(true);
    SetStatus(kStoppingText);
}

constexpr ClickHandler kClickHandlers[] = {
    {kBrowseButton, PickFolder},         {kCheckButton, StartCheck},
    {kInstallButton, StartInstallation}, {kCancelButton, RequestStop},
    {kOpenSoftwareButton, OpenSoftware},
};

LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (const std::optional<LRESULT> answer =
            AnswerShutdownBlockMessage(window, message, kReplacingReason))
        return *answer;
    switch (message) {
        case WM_CREATE: {
            mainWindow = window;
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            const std::wstring& folder = *static_cast<const std::wstring*>(create->lpCreateParams);
            fixedFolder.reset();
            if (ProcessIsElevated())
                fixedFolder = folder;
            CreateControls(create->hInstance, folder);
            RefreshButtons(false);
            return 0;
        }
        case WM_CLOSE:
            // A started file installation or recovery must run to its end: a
            // close only asks the worker to stop where it safely can.
            if (busy) {
                session.cancelRequested.store(true);
                SetStatus(kFinishingText);
            } else {
                DestroyWindow(window);
            }
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        case WM_COMMAND:
            HandleClick(wParam, kClickHandlers);
            return 0;
        case WM_UPDATE_STATUS:
            SetStatus(TakePosted<std::wstring>(lParam)->c_str());
            return 0;
        case WM_UPDATE_FINISHED:
            OnFinished();
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

HWND CreateUpdaterWindow(HINSTANCE instance, const std::wstring& folder, int showCommand) {
    HWND window = CreateMainWindow(instance, kWindow,
                                   CatchingWindowProcedure<HandleMessage, ShowUpdaterError>,
                                   const_cast<std::wstring*>(&folder), showCommand);
    if (!window)
        throw Error("Cannot open the updater window.");
    return window;
}

}  // namespace vantrel
