// Drives the real installer window from outside, as a user would: starts
// "Vantrel Setup.exe" on the suite's own desktop, reads and sets control texts,
// clicks buttons, reads and dismisses message boxes, watches for the
// administrator copy the installer starts, and photographs the screen.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/UniqueHandle.h"

namespace setupwindowtest {

inline constexpr int kFolderBox = 101;
inline constexpr int kDesktopShortcutBox = 103;
inline constexpr int kInstallButton = 104;
inline constexpr int kCloseButton = 105;
inline constexpr int kBrowseButton = 106;
inline constexpr int kStatusBox = 107;
inline constexpr int kOpenSoftwareButton = 108;

// Polls until the condition holds; false when the time runs out first.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs);

// The suite's private desktop: its windows cannot mix with windows of suites
// that share the Wine prefix, and its desktop process inherits our display.
// Call once, from the thread that then drives every window.
void UseOwnDesktop();

struct MessageBoxSeen {
    std::wstring caption;
    std::wstring text;
};

// A top-level window of another process.
struct ForeignWindow {
    HWND window = nullptr;
    DWORD processId = 0;
};
// The first visible top-level window of that class and title (either may be null).
std::optional<ForeignWindow> FindTopWindow(const wchar_t* className, const wchar_t* title);

// Starts a program on the suite's desktop, where its windows and message
// boxes can be found; the process handle.
vantrel::UniqueKernelHandle StartOnOwnDesktop(const std::wstring& program,
                                              const std::wstring& arguments);

// Waits for a visible message box of any process with this caption, reads it
// and presses the button (IDOK, IDYES, ...).
std::optional<MessageBoxSeen> AnswerMessageBox(const wchar_t* caption, int button, DWORD timeoutMs);

class Installer {
  public:
    // Starts the installer (the built one unless a program is named) with
    // these arguments after the program path, and waits for its main window.
    explicit Installer(const std::wstring& arguments, const std::wstring& program = {});
    ~Installer();
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;

    HWND Window() const { return window_; }
    DWORD ProcessId() const { return processId_; }
    HWND Control(int id) const;
    std::wstring Text(int id) const;
    void SetText(int id, const std::wstring& text) const;
    // Posted, so that a message box the click opens cannot block the test.
    void Click(int id) const;
    bool Enabled(int id) const;
    bool Visible(int id) const;
    bool Checked(int id) const;
    HWND FocusedWindow() const;

    // Waits for a message box of the installer, reads it and presses OK.
    std::optional<MessageBoxSeen> TakeMessageBox(DWORD timeoutMs) const;
    bool MessageBoxShown() const;
    // Waits for the process to end; its exit code, or nothing on timeout.
    std::optional<DWORD> WaitForExit(DWORD timeoutMs) const;
    bool Running() const;

  private:
    vantrel::UniqueKernelHandle process_;
    DWORD processId_ = 0;
    HWND window_ = nullptr;
};

// Watches for "Vantrel Setup.exe" processes started by one process and stops
// each one as soon as it appears, so that its command line can be read and
// the parent held in its wait for as long as a test needs.
class ChildWatch {
  public:
    explicit ChildWatch(DWORD parentProcessId);
    ~ChildWatch();  // resumes and forgets everything it holds
    ChildWatch(const ChildWatch&) = delete;
    ChildWatch& operator=(const ChildWatch&) = delete;

    // Waits for the first child and returns its command line (empty on timeout).
    std::wstring WaitForChild(DWORD timeoutMs);
    // Lets the stopped child run on.
    void Resume();
    bool SawChild() const;

  private:
    struct State;
    static void CatchChild(State& state, DWORD childId);
    std::unique_ptr<State> state_;
};

// Whether the window with this title carries icons of both sizes on the display.
bool DisplayedWindowHasIcons(const std::wstring& title, int largeSize, int smallSize);

// Saves a picture of the whole display as a PNG (host path) and says whether it worked.
bool SaveScreenshot(const std::string& hostPngPath);

// The current user's installation traces the installer leaves outside the
// folder: shortcuts, registration and saved-data folder.
struct ProfileTraces {
    bool startMenuShortcut = false;
    bool desktopShortcut = false;
    bool registration = false;
    bool userData = false;
    std::wstring registeredLocation;
};
ProfileTraces ReadProfileTraces();
void RemoveProfileTraces();

}  // namespace setupwindowtest
