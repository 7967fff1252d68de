#include "tests/support/WindowDriver.h"

#include <shellapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/CommandLine.h"
#include "common/Text.h"
#include "tests/support/TestSupport.h"

namespace vantreltest {

using vantrel::UniqueKernelHandle;

namespace {

constexpr int kMessageBoxTextId = 0xFFFF;

// Where programs started by the suite open: WinSta0\<name> once the suite has
// a desktop of its own.
std::wstring ownDesktop;

std::vector<HWND> TopWindows(const std::function<bool(HWND)>& wanted) {
    struct Search {
        const std::function<bool(HWND)>* wanted;
        std::vector<HWND> found;
    } search{&wanted, {}};
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto* s = reinterpret_cast<Search*>(parameter);
            if ((*s->wanted)(window))
                s->found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

std::wstring TitleOf(HWND window) {
    wchar_t title[1024] = {};
    GetWindowTextW(window, title, 1024);
    return title;
}

DWORD ProcessOf(HWND window) {
    DWORD id = 0;
    GetWindowThreadProcessId(window, &id);
    return id;
}

std::vector<HWND> VisibleWindowsOf(DWORD processId, const wchar_t* className) {
    return TopWindows([&](HWND window) {
        return ProcessOf(window) == processId && ClassOf(window) == className &&
               IsWindowVisible(window);
    });
}

using NtQueryInformationProcessFunction = LONG(NTAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);

std::wstring ReadRemoteCommandLine(HANDLE process) {
    const auto query = reinterpret_cast<NtQueryInformationProcessFunction>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION basic{};
    ULONG length = 0;
    if (!query || query(process, 0, &basic, sizeof basic, &length) < 0 || !basic.PebBaseAddress)
        return {};
    PEB peb{};
    SIZE_T read = 0;
    if (!ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, &read) ||
        !peb.ProcessParameters)
        return {};
    RTL_USER_PROCESS_PARAMETERS parameters{};
    if (!ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters, &read))
        return {};
    const UNICODE_STRING& line = parameters.CommandLine;
    if (!line.Buffer || line.Length == 0)
        return {};
    std::wstring text(line.Length / sizeof(wchar_t), L'\0');
    if (!ReadProcessMemory(process, line.Buffer, text.data(), line.Length, &read))
        return {};
    return text;
}

}  // namespace

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        if (condition())
            return true;
        if (GetTickCount64() >= end)
            return false;
        Sleep(20);
    }
}

void UseOwnDesktop(const wchar_t* name) {
    HDESK desktop = CreateDesktopW(name, nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    if (!desktop || !SetThreadDesktop(desktop))
        throw std::runtime_error("cannot use a desktop of our own");
    ownDesktop = std::wstring(L"WinSta0\\") + name;
}

std::optional<ForeignWindow> FindTopWindow(const wchar_t* className, const wchar_t* title) {
    const std::vector<HWND> found = TopWindows([&](HWND window) {
        return IsWindowVisible(window) && (!className || ClassOf(window) == className) &&
               (!title || TitleOf(window) == title);
    });
    if (found.empty())
        return std::nullopt;
    return ForeignWindow{found.front(), ProcessOf(found.front())};
}

std::vector<ForeignWindow> FindTopWindows(const wchar_t* className) {
    std::vector<ForeignWindow> windows;
    for (HWND window : TopWindows(
             [&](HWND window) { return IsWindowVisible(window) && ClassOf(window) == className; }))
        windows.push_back({window, ProcessOf(window)});
    return windows;
}

std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine) {
    int count = 0;
    const vantrel::UniqueArgv arguments(CommandLineToArgvW(commandLine.c_str(), &count));
    if (!arguments)
        return {};
    return std::vector<std::wstring>(arguments.get(), arguments.get() + count);
}

// --- Processes -----------------------------------------------------------------

ProgramProcess::ProgramProcess(const std::wstring& program, const std::wstring& arguments) {
    std::wstring commandLine = vantrel::QuoteArgument(program) + L" " + arguments;
    std::wstring desktop = ownDesktop;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.lpDesktop = desktop.empty() ? nullptr : desktop.data();
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &started))
        throw std::runtime_error("cannot start " + vantrel::WideToUtf8(program));
    CloseHandle(started.hThread);
    process_.reset(started.hProcess);
    processId_ = started.dwProcessId;
}

ProgramProcess::ProgramProcess(DWORD processId)
    : process_(OpenProcess(PROCESS_ALL_ACCESS, FALSE, processId)), processId_(processId) {
    if (!process_)
        throw std::runtime_error("cannot open process " + std::to_string(processId));
}

ProgramProcess::~ProgramProcess() {
    if (Running()) {
        TerminateProcess(process_.get(), 99);
        WaitForSingleObject(process_.get(), 10000);
    }
}

std::wstring ProgramProcess::CommandLine() const {
    return ReadRemoteCommandLine(process_.get());
}

std::optional<DWORD> ProgramProcess::WaitForExit(DWORD timeoutMs) const {
    if (WaitForSingleObject(process_.get(), timeoutMs) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
}

bool ProgramProcess::Running() const {
    return WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

HWND ProgramProcess::WaitForWindow(const wchar_t* className, DWORD timeoutMs) const {
    HWND window = nullptr;
    WaitUntil(
        [&] {
            const std::vector<HWND> windows = VisibleWindowsOf(processId_, className);
            window = windows.empty() ? nullptr : windows.front();
            return window != nullptr;
        },
        timeoutMs);
    return window;
}

bool ProgramProcess::MessageBoxShown() const {
    return !VisibleWindowsOf(processId_, L"#32770").empty();
}

namespace {

// Reads the box and presses the button.
MessageBoxSeen AnswerBox(HWND box, int button) {
    std::vector<wchar_t> text(4096);
    const UINT length =
        GetDlgItemTextW(box, kMessageBoxTextId, text.data(), static_cast<int>(text.size()));
    MessageBoxSeen seen{TitleOf(box), std::wstring(text.data(), length)};
    PostMessageW(box, WM_COMMAND, button, 0);
    WaitUntil([&] { return !IsWindow(box); }, 10000);
    return seen;
}

}  // namespace

std::optional<MessageBoxSeen> ProgramProcess::TakeMessageBox(DWORD timeoutMs, int button) const {
    const HWND box = WaitForWindow(L"#32770", timeoutMs);
    if (!box)
        return std::nullopt;
    return AnswerBox(box, button);
}

std::optional<MessageBoxSeen> AnswerMessageBox(const wchar_t* caption, int button,
                                               DWORD timeoutMs) {
    HWND box = nullptr;
    WaitUntil(
        [&] {
            const std::vector<HWND> boxes = TopWindows([&](HWND window) {
                return IsWindowVisible(window) && ClassOf(window) == L"#32770" &&
                       TitleOf(window) == caption;
            });
            box = boxes.empty() ? nullptr : boxes.front();
            return box != nullptr;
        },
        timeoutMs);
    if (!box)
        return std::nullopt;
    return AnswerBox(box, button);
}

// --- Windows -------------------------------------------------------------------

namespace {

constexpr DWORD kWindowTimeout = 30000;

}  // namespace

ProgramWindow::ProgramWindow(const std::wstring& program, const wchar_t* className,
                             const std::wstring& arguments)
    : ProgramProcess(program, arguments), window_(WaitForWindow(className, kWindowTimeout)) {
    if (!window_)
        throw std::runtime_error("the window of " + vantrel::WideToUtf8(program) +
                                 " did not appear");
}

ProgramWindow::ProgramWindow(DWORD processId, const wchar_t* className)
    : ProgramProcess(processId), window_(WaitForWindow(className, kWindowTimeout)) {
    if (!window_)
        throw std::runtime_error("the window of process " + std::to_string(processId) +
                                 " did not appear");
}

HWND ProgramWindow::Control(int id) const {
    return GetDlgItem(window_, id);
}

std::wstring ProgramWindow::Text(int id) const {
    std::vector<wchar_t> buffer(4096);
    const UINT length =
        GetDlgItemTextW(window_, id, buffer.data(), static_cast<int>(buffer.size()));
    return std::wstring(buffer.data(), length);
}

void ProgramWindow::SetText(int id, const std::wstring& text) const {
    SetDlgItemTextW(window_, id, text.c_str());
}

void ProgramWindow::Click(int id) const {
    PostMessageW(Control(id), BM_CLICK, 0, 0);
}

bool ProgramWindow::Enabled(int id) const {
    return IsWindowEnabled(Control(id)) != FALSE;
}

bool ProgramWindow::Visible(int id) const {
    return IsWindowVisible(Control(id)) != FALSE;
}

bool ProgramWindow::Checked(int id) const {
    return SendMessageW(Control(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

HWND ProgramWindow::FocusedWindow() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window_, nullptr), &info))
        return nullptr;
    return info.hwndFocus;
}

std::vector<HWND> ChildWindows(HWND parent) {
    std::vector<HWND> children;
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        children.push_back(child);
    return children;
}

std::wstring DisplayedText(HWND control) {
    // Asked of the control itself: for a window of another process
    // GetWindowTextW reads only a title, which an edit box does not keep.
    const LRESULT length = SendMessageW(control, WM_GETTEXTLENGTH, 0, 0);
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length > 0 ? length : 0) + 1);
    const LRESULT read =
        SendMessageW(control, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
    const std::wstring stored(buffer.data(), static_cast<std::size_t>(read > 0 ? read : 0));
    const std::wstring name = ClassOf(control);
    const DWORD style = static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE));
    const bool marksShortcuts = _wcsicmp(name.c_str(), L"Button") == 0 ||
                                (_wcsicmp(name.c_str(), L"Static") == 0 && !(style & SS_NOPREFIX));
    if (!marksShortcuts)
        return stored;
    std::wstring shown;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (stored[i] != L'&') {
            shown.push_back(stored[i]);
        } else if (i + 1 < stored.size() && stored[i + 1] == L'&') {
            shown.push_back(L'&');
            ++i;
        }
    }
    return shown;
}

void ExpectControlPlacement(HWND control, const wchar_t* className, int id, int x, int y, int width,
                            int height) {
    wchar_t name[64] = {};
    GetClassNameW(control, name, 64);
    EXPECT_EQ(_wcsicmp(name, className), 0) << vantrel::WideToUtf8(name);
    EXPECT_EQ(GetDlgCtrlID(control), id);
    RECT box{};
    GetWindowRect(control, &box);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&box), 2);
    EXPECT_EQ(box.left, x);
    EXPECT_EQ(box.top, y);
    EXPECT_EQ(box.right - box.left, width);
    EXPECT_EQ(box.bottom - box.top, height);
}

// --- Copies a program starts of itself ---------------------------------------

namespace {

std::vector<UniqueKernelHandle> SuspendThreads(DWORD processId) {
    std::vector<UniqueKernelHandle> suspended;
    // A failed snapshot is INVALID_HANDLE_VALUE, the empty value of UniqueFile.
    const vantrel::UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot)
        return suspended;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot.get(), &entry); more;
         more = Thread32Next(snapshot.get(), &entry)) {
        if (entry.th32OwnerProcessID != processId)
            continue;
        UniqueKernelHandle thread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID));
        if (thread && SuspendThread(thread.get()) != static_cast<DWORD>(-1))
            suspended.push_back(std::move(thread));
    }
    return suspended;
}

void ResumeThreads(std::vector<UniqueKernelHandle>& threads) {
    for (UniqueKernelHandle& thread : threads)
        ResumeThread(thread.get());
    threads.clear();
}

}  // namespace

struct ChildWatch::State {
    DWORD parent = 0;
    std::wstring programFile;
    std::atomic<bool> stop{false};
    std::mutex lock;
    bool sawChild = false;
    DWORD childId = 0;
    std::wstring commandLine;
    UniqueKernelHandle child;
    std::vector<UniqueKernelHandle> suspended;
    std::thread watcher;
};

// The child may be caught before its own start-up has written its command
// line; it is let run a moment at a time until the line can be read.
void ChildWatch::CatchChild(State& state, DWORD childId) {
    UniqueKernelHandle child(OpenProcess(PROCESS_ALL_ACCESS, FALSE, childId));
    if (!child)
        return;
    std::vector<UniqueKernelHandle> suspended = SuspendThreads(childId);
    std::wstring line = ReadRemoteCommandLine(child.get());
    for (int tries = 0;
         line.empty() && tries < 2000 && WaitForSingleObject(child.get(), 0) == WAIT_TIMEOUT;
         ++tries) {
        ResumeThreads(suspended);
        Sleep(1);
        suspended = SuspendThreads(childId);
        line = ReadRemoteCommandLine(child.get());
    }
    std::lock_guard guard(state.lock);
    state.sawChild = true;
    state.childId = childId;
    state.commandLine = line;
    state.child = std::move(child);
    state.suspended = std::move(suspended);
}

ChildWatch::ChildWatch(DWORD parentProcessId, const wchar_t* programFile)
    : state_(std::make_unique<State>()) {
    state_->parent = parentProcessId;
    state_->programFile = programFile;
    state_->watcher = std::thread([state = state_.get()] {
        while (!state->stop.load()) {
            const vantrel::UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
            if (snapshot) {
                PROCESSENTRY32W entry{};
                entry.dwSize = sizeof entry;
                for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
                     more = Process32NextW(snapshot.get(), &entry)) {
                    if (entry.th32ParentProcessID == state->parent &&
                        _wcsicmp(entry.szExeFile, state->programFile.c_str()) == 0) {
                        CatchChild(*state, entry.th32ProcessID);
                        return;
                    }
                }
            }
            Sleep(2);
        }
    });
}

ChildWatch::~ChildWatch() {
    state_->stop.store(true);
    state_->watcher.join();
    ResumeThreads(state_->suspended);
}

std::wstring ChildWatch::WaitForChild(DWORD timeoutMs) {
    WaitUntil([&] { return SawChild(); }, timeoutMs);
    std::lock_guard guard(state_->lock);
    return state_->commandLine;
}

void ChildWatch::Resume() {
    std::lock_guard guard(state_->lock);
    ResumeThreads(state_->suspended);
}

bool ChildWatch::SawChild() const {
    std::lock_guard guard(state_->lock);
    return state_->sawChild;
}

DWORD ChildWatch::ChildId() const {
    std::lock_guard guard(state_->lock);
    return state_->childId;
}

// --- Screen ----------------------------------------------------------------------

namespace {

// Runs a host command with DISPLAY set to the suite's display; false without one.
bool RunOnDisplay(const std::string& command) {
    wchar_t display[64] = {};
    if (GetEnvironmentVariableW(L"VANTREL_TEST_DISPLAY", display, 64) == 0)
        return false;
    return RunHostShell("DISPLAY='" + vantrel::WideToUtf8(display) + "'; export DISPLAY; " +
                        command) == 0;
}

// A shell word for the X window of the top-level window with this title.
std::string XWindowOf(const std::wstring& title) {
    return "\"$(xdotool search --name '^" + vantrel::WideToUtf8(title) + "$' | head -n 1)\"";
}

// `window` is an X window id, or root for the whole display.
bool Photograph(const std::string& window, const std::string& hostPngPath) {
    return RunOnDisplay("mkdir -p \"$(dirname '" + hostPngPath + "')\" && import -window " +
                        window + " '" + hostPngPath + "' && test -s '" + hostPngPath + "'");
}

}  // namespace

bool DisplayedWindowHasIcons(const std::wstring& title, int largeSize, int smallSize) {
    const auto icon = [](int size) {
        const std::string side = std::to_string(size);
        return " | grep -qF 'Icon (" + side + " x " + side + ")'";
    };
    const std::string property = "xprop -id " + XWindowOf(title) + " _NET_WM_ICON";
    return RunOnDisplay(property + icon(largeSize) + " && " + property + icon(smallSize));
}

bool SaveScreenshot(const std::string& hostPngPath) {
    return Photograph("root", hostPngPath);
}

bool SaveWindowScreenshot(const std::wstring& title, const std::string& hostPngPath) {
    return Photograph(XWindowOf(title), hostPngPath);
}

LRESULT AskToEndSession(HWND window) {
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                             5000, &answer))
        return 0;
    return static_cast<LRESULT>(answer);
}

std::optional<std::wstring> ShutdownBlockReason(HWND window) {
    using Query = BOOL(WINAPI*)(HWND, LPWSTR, DWORD*);
    // Looked up, not imported: a suite importing it would not start under Wine.
    const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "ShutdownBlockReasonQuery")));
    if (!query)
        return std::nullopt;
    std::vector<wchar_t> reason(1024, L'\0');
    DWORD length = static_cast<DWORD>(reason.size());
    if (!query(window, reason.data(), &length))
        return std::wstring();
    reason.back() = L'\0';
    return std::wstring(reason.data());
}

bool ReplacementPause::WaitUntilPaused(DWORD timeoutMs) const {
    return WaitUntil(
        [&] {
            const vantrel::UniqueKernelHandle paused(
                OpenEventW(SYNCHRONIZE, FALSE, (L"Local\\vantrel-replacing-" + id_).c_str()));
            return paused && WaitForSingleObject(paused.get(), 0) == WAIT_OBJECT_0;
        },
        timeoutMs);
}

void ReplacementPause::Resume() const {
    const vantrel::UniqueKernelHandle resume(
        OpenEventW(EVENT_MODIFY_STATE, FALSE, (L"Local\\vantrel-resume-" + id_).c_str()));
    if (!resume || !SetEvent(resume.get()))
        ADD_FAILURE() << "the paused program cannot be let go";
}

}  // namespace vantreltest
