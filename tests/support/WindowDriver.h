// Drives the real programs' windows from outside, as a user would: starts a
// program on the suite's own desktop, reads and sets control texts, clicks
// buttons, reads and answers message boxes, watches for the copies a program
// starts of itself, and photographs the screen.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/UniqueHandle.h"

namespace vantreltest {

// Polls until the condition holds; false when the time runs out first.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs);

// The suite's private desktop: its windows cannot mix with windows of suites
// that share the Wine prefix, and its desktop process inherits our display.
// Call once, from the thread that then drives every window; programs started
// through ProgramProcess open there.
void UseOwnDesktop(const wchar_t* name);

// A test environment that gives the suite a desktop of its own before its
// first test:
//   [[maybe_unused]] ::testing::Environment* const desktop =
//       ::testing::AddGlobalTestEnvironment(new vantreltest::OwnDesktop(L"Name"));
class OwnDesktop : public ::testing::Environment {
  public:
    explicit OwnDesktop(const wchar_t* name) : name_(name) {}
    void SetUp() override { UseOwnDesktop(name_); }

  private:
    const wchar_t* name_;
};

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
// Every visible top-level window of that class.
std::vector<ForeignWindow> FindTopWindows(const wchar_t* className);

// The argument vector a command line splits into.
std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine);

// A program of the system running in its own process.
class ProgramProcess {
  public:
    // Starts the program (a full path) with these arguments on the suite's desktop.
    ProgramProcess(const std::wstring& program, const std::wstring& arguments);
    // A process that another program started.
    explicit ProgramProcess(DWORD processId);
    // Ends the process if it still runs.
    virtual ~ProgramProcess();
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    DWORD ProcessId() const { return processId_; }
    // The command line the process was started with.
    std::wstring CommandLine() const;
    // Waits for the process to end; its exit code, or nothing on timeout.
    std::optional<DWORD> WaitForExit(DWORD timeoutMs) const;
    bool Running() const;
    // Its visible top-level window of that class, once it shows; null on timeout.
    HWND WaitForWindow(const wchar_t* className, DWORD timeoutMs) const;

    // Waits for a message box of the process, reads it and presses the button.
    std::optional<MessageBoxSeen> TakeMessageBox(DWORD timeoutMs, int button = IDOK) const;
    bool MessageBoxShown() const;

  private:
    vantrel::UniqueKernelHandle process_;
    DWORD processId_ = 0;
};

// Waits for a message box with this caption, of any process on the suite's
// desktop (a program that relaunches itself shows it from the copy), reads it
// and presses the button.
std::optional<MessageBoxSeen> AnswerMessageBox(const wchar_t* caption, int button, DWORD timeoutMs);

// A program's main window, by its window class.
class ProgramWindow : public ProgramProcess {
  public:
    // Starts the program and waits for its window.
    ProgramWindow(const std::wstring& program, const wchar_t* className,
                  const std::wstring& arguments);
    // The window of a process that another program started.
    ProgramWindow(DWORD processId, const wchar_t* className);

    HWND Window() const { return window_; }
    HWND Control(int id) const;
    std::wstring Text(int id) const;
    void SetText(int id, const std::wstring& text) const;
    // Posted, so that a message box the click opens cannot block the test.
    void Click(int id) const;
    bool Enabled(int id) const;
    bool Visible(int id) const;
    bool Checked(int id) const;
    HWND FocusedWindow() const;

  private:
    HWND window_ = nullptr;
};

// Watches for processes of one program file started by one process and stops
// each one as soon as it appears, so that its command line can be read and
// the parent held in its wait for as long as a test needs.
class ChildWatch {
  public:
    ChildWatch(DWORD parentProcessId, const wchar_t* programFile);
    ~ChildWatch();  // resumes and forgets everything it holds
    ChildWatch(const ChildWatch&) = delete;
    ChildWatch& operator=(const ChildWatch&) = delete;

    // Waits for the first child and returns its command line (empty on timeout).
    std::wstring WaitForChild(DWORD timeoutMs);
    // Lets the stopped child run on.
    void Resume();
    bool SawChild() const;
    // The child's process id once seen, 0 before.
    DWORD ChildId() const;

  private:
    struct State;
    static void CatchChild(State& state, DWORD childId);
    std::unique_ptr<State> state_;
};

// The child windows of a window, in creation order (which is the Tab order).
std::vector<HWND> ChildWindows(HWND parent);

// A control's text as the user sees it. Buttons, and labels without
// SS_NOPREFIX, draw "&&" as "&" and take a single "&" as the mark of the next
// letter, which shows underlined; other controls show their text as stored.
std::wstring DisplayedText(HWND control);

// Expects the control to be of the window class (compared without case),
// with the identifier and at the rectangle in its parent's client area.
void ExpectControlPlacement(HWND control, const wchar_t* className, int id, int x, int y, int width,
                            int height);

// Whether the window with this title carries icons of both sizes on the display.
bool DisplayedWindowHasIcons(const std::wstring& title, int largeSize, int smallSize);

// Saves a picture of the whole display as a PNG (host path) and says whether it worked.
bool SaveScreenshot(const std::string& hostPngPath);
// The same of the one window with this title.
bool SaveWindowScreenshot(const std::wstring& title, const std::string& hostPngPath);

// The end of the session as the system announces it to a window before a
// logoff: the window's answer to WM_QUERYENDSESSION (0 when it gave none).
LRESULT AskToEndSession(HWND window);
// The reason the window gave the system for blocking the end of the session;
// empty when it gave none. nullopt where the system cannot tell: Wine 8's
// user32 has no ShutdownBlockReasonQuery.
std::optional<std::wstring> ShutdownBlockReason(HWND window);

// A test build of a program started with the switch that holds it still once
// it starts replacing installed files (common/ShutdownBlock.cpp).
class ReplacementPause {
  public:
    explicit ReplacementPause(DWORD processId) : id_(std::to_wstring(processId)) {}
    // True once the program holds still there.
    bool WaitUntilPaused(DWORD timeoutMs) const;
    // Lets it go on.
    void Resume() const;

  private:
    std::wstring id_;
};

}  // namespace vantreltest
