/*
 * Drives a setup program's real window from another process and checks what it leaves in the
 * user's profile. UseOwnDesktop puts the calling thread on a named desktop and StartOnOwnDesktop
 * starts programs on that same one; window searches look at the calling thread's desktop, so
 * UseOwnDesktop has to come first. An Installer starts the program, waits for its window and works
 * the controls by id through window messages. ChildWatch polls for a child of a given process,
 * freezes it and keeps its command line until it is resumed. The remaining functions query the
 * host's X display and read or delete profile traces.
 */
#include "tests/setupwindow/WindowDriver.h"

#include <shlobj.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "common/CommandLine.h"
#include "common/Registration.h"
#include "common/Shortcuts.h"
#include "common/Text.h"
#include "tests/support/TestSupport.h"

namespace setupwindowtest {

using vantrel::UniqueKernelHandle;

namespace {

constexpr wchar_t kDesktopName[] = L"VantrelSetupWindowTest";
constexpr wchar_t kInstallerClass[] = L"VantrelSetup52";
constexpr wchar_t kInstallerFile[] = L"Vantrel Setup.exe";
constexpr int kMessageBoxTextId = 0xFFFF;

// CreateProcessW wants the window station in front of the desktop name, while CreateDesktopW takes
// the bare name.
std::wstring DesktopPath() {
    return std::wstring(L"WinSta0\\") + kDesktopName;
}

std::vector<HWND> TopWindows(const std::function<bool(HWND)>& wanted) {
    struct Search {
        const std::function<bool(HWND)>* wanted;
        std::vector<HWND> found;
    } search{&wanted, {}};
    // EnumWindows takes a plain function pointer, so the lambda captures nothing and reaches the
    // search through LPARAM. The call is synchronous, which keeps the pointer to the local struct
    // valid.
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

// For a window of another process this reads the stored caption without sending a message, so a
// hung program cannot block the search. Longer titles are cut to 1023 characters.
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

// Throws instead of returning an empty path: callers append to the result, and RemoveProfileTraces
// deletes the tree it names.
std::wstring KnownFolder(const KNOWNFOLDERID& id) {
    vantrel::UniqueCoTaskString path;
    if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, path.put())))
        throw std::runtime_error("no known folder");
    return path.get();
}

std::wstring UserDataRoot() {
    return KnownFolder(FOLDERID_LocalAppData) + L"\\Vantrel Tessivo Server";
}

// Waits for a visible message box that the filter accepts, reads it and
// presses the button.
std::optional<MessageBoxSeen> AnswerBox(const std::function<bool(HWND)>& wanted, int button,
                                        DWORD timeoutMs) {
    HWND box = nullptr;
    WaitUntil(
        [&] {
            const std::vector<HWND> boxes = TopWindows([&](HWND window) {
                // "#32770" is the class of every standard dialog, not just message boxes, so the
                // caller's filter has to narrow the choice.
                return ClassOf(window) == L"#32770" && IsWindowVisible(window) && wanted(window);
            });
            box = boxes.empty() ? nullptr : boxes.front();
            return box != nullptr;
        },
        timeoutMs);
    if (!box)
        return std::nullopt;
    std::vector<wchar_t> text(4096);
    const UINT length =
        GetDlgItemTextW(box, kMessageBoxTextId, text.data(), static_cast<int>(text.size()));
    // Caption and text are read before the button is pressed, because the box is destroyed
    // afterwards.
    MessageBoxSeen seen{TitleOf(box), std::wstring(text.data(), length)};
    // The button id in the low word with a zero high word is what a real click sends. Posting
    // avoids blocking here while the other program handles it.
    PostMessageW(box, WM_COMMAND, button, 0);
    // Waiting for the box to go keeps the next search from finding it again. The outcome is
    // ignored, so the contents are returned even if the box stays open.
    WaitUntil([&] { return !IsWindow(box); }, 10000);
    return seen;
}

}  // namespace

std::optional<MessageBoxSeen> AnswerMessageBox(const wchar_t* caption, int button,
                                               DWORD timeoutMs) {
    return AnswerBox([&](HWND box) { return TitleOf(box) == caption; }, button, timeoutMs);
}

// Tests the condition before the clock, so it runs at least once even with a timeout of 0, and
// once more after the last sleep. The call can overrun the timeout by a sleep and the time the
// condition takes.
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

void UseOwnDesktop() {
    HDESK desktop = CreateDesktopW(kDesktopName, nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    // SetThreadDesktop affects the calling thread alone and fails once that thread owns windows or
    // hooks, so this belongs before any user interface work.
    if (!desktop || !SetThreadDesktop(desktop))
        throw std::runtime_error("cannot use a desktop of our own");
}

// A null class or title matches anything; given ones must match exactly. With several matches the
// first one enumerated is returned.
std::optional<ForeignWindow> FindTopWindow(const wchar_t* className, const wchar_t* title) {
    const std::vector<HWND> found = TopWindows([&](HWND window) {
        return IsWindowVisible(window) && (!className || ClassOf(window) == className) &&
               (!title || TitleOf(window) == title);
    });
    if (found.empty())
        return std::nullopt;
    return ForeignWindow{found.front(), ProcessOf(found.front())};
}

UniqueKernelHandle StartOnOwnDesktop(const std::wstring& program, const std::wstring& arguments) {
    // The quoted program comes first because the child takes the first token as its own name.
    // CreateProcessW may write into this buffer, so it must be a modifiable string.
    std::wstring commandLine = vantrel::QuoteArgument(program) + L" " + arguments;
    std::wstring desktop = DesktopPath();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.lpDesktop = desktop.data();
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &started))
        throw std::runtime_error("cannot start " + vantrel::WideToUtf8(program));
    CloseHandle(started.hThread);
    return UniqueKernelHandle(started.hProcess);
}

// An empty program selects kInstallerFile in the test program folder. processId_ is read from
// process_, so process_ must be declared before it in the class.
Installer::Installer(const std::wstring& arguments, const std::wstring& program)
    : process_(StartOnOwnDesktop(
          program.empty() ? vantreltest::ProgramFolder() + L"\\" + kInstallerFile : program,
          arguments)),
      processId_(GetProcessId(process_.get())) {
    WaitUntil(
        [&] {
            const std::vector<HWND> windows = TopWindows([&](HWND window) {
                // The process id is compared as well as the class, so that the window of another
                // running copy is not taken.
                return ProcessOf(window) == processId_ && ClassOf(window) == kInstallerClass &&
                       IsWindowVisible(window);
            });
            if (!windows.empty())
                window_ = windows.front();
            return window_ != nullptr;
        },
        30000);
    if (!window_)
        throw std::runtime_error("the installer window did not appear");
}

Installer::~Installer() {
    if (Running()) {
        // TerminateProcess returns before the process has ended; the wait lets it release its
        // files before the next test.
        TerminateProcess(process_.get(), 99);
        WaitForSingleObject(process_.get(), 10000);
    }
}

HWND Installer::Control(int id) const {
    return GetDlgItem(window_, id);
}

// The text is fetched with WM_GETTEXT, which reaches edit controls of another process too. It is
// cut to 4095 characters.
std::wstring Installer::Text(int id) const {
    std::vector<wchar_t> buffer(4096);
    const UINT length =
        GetDlgItemTextW(window_, id, buffer.data(), static_cast<int>(buffer.size()));
    return std::wstring(buffer.data(), length);
}

void Installer::SetText(int id, const std::wstring& text) const {
    SetDlgItemTextW(window_, id, text.c_str());
}

// Posted, not sent: a click may open a modal box, and sending would block until that box closed.
// The click is therefore not yet handled on return, and callers must wait for its effect.
void Installer::Click(int id) const {
    PostMessageW(Control(id), BM_CLICK, 0, 0);
}

bool Installer::Enabled(int id) const {
    return IsWindowEnabled(Control(id)) != FALSE;
}

// Also false when the control itself is shown but its parent window is hidden.
bool Installer::Visible(int id) const {
    return IsWindowVisible(Control(id)) != FALSE;
}

bool Installer::Checked(int id) const {
    return SendMessageW(Control(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// GetFocus would only know the calling thread's focus, so the installer's window thread is asked
// instead. Null means the query failed or nothing has the focus.
HWND Installer::FocusedWindow() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window_, nullptr), &info))
        return nullptr;
    return info.hwndFocus;
}

bool Installer::MessageBoxShown() const {
    return !TopWindows([&](HWND window) {
                return ProcessOf(window) == processId_ && ClassOf(window) == L"#32770" &&
                       IsWindowVisible(window);
            }).empty();
}

std::optional<MessageBoxSeen> Installer::TakeMessageBox(DWORD timeoutMs) const {
    return AnswerBox([&](HWND box) { return ProcessOf(box) == processId_; }, IDOK, timeoutMs);
}

std::optional<DWORD> Installer::WaitForExit(DWORD timeoutMs) const {
    if (WaitForSingleObject(process_.get(), timeoutMs) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
}

// A zero wait tests the process handle itself, so no exit code can be mistaken for a running
// process.
bool Installer::Running() const {
    return WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

// --- The administrator copy ---------------------------------------------------

namespace {

using NtQueryInformationProcessFunction = LONG(NTAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);

// Follows pointers from the process environment block to its parameters and on to the command
// line. Those are addresses in the other process, so each step needs its own ReadProcessMemory.
// The structures have this program's layout, so both processes must have the same bitness. Any
// failure gives an empty string, which CatchChild takes as "not readable yet".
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
    // Length counts bytes without a terminator: 40 bytes make 20 characters.
    std::wstring text(line.Length / sizeof(wchar_t), L'\0');
    if (!ReadProcessMemory(process, line.Buffer, text.data(), line.Length, &read))
        return {};
    return text;
}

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
        // A thread snapshot covers the whole system, so the owner is checked here.
        if (entry.th32OwnerProcessID != processId)
            continue;
        UniqueKernelHandle thread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID));
        // Only threads really suspended are kept, so ResumeThreads undoes each suspension exactly
        // once.
        if (thread && SuspendThread(thread.get()) != static_cast<DWORD>(-1))
            suspended.push_back(std::move(thread));
    }
    return suspended;
}

void ResumeThreads(std::vector<UniqueKernelHandle>& threads) {
    for (UniqueKernelHandle& thread : threads)
        ResumeThread(thread.get());
    // Emptying the list makes a second call do nothing, which ChildWatch's destructor relies on
    // after Resume.
    threads.clear();
}

}  // namespace

// Shared by the watcher thread and the callers. The lock guards sawChild, commandLine, child and
// suspended; parent is set before the thread starts, and stop is atomic.
struct ChildWatch::State {
    DWORD parent = 0;
    std::atomic<bool> stop{false};
    std::mutex lock;
    bool sawChild = false;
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
    // Gives up after 2000 rounds of at least about a millisecond, or as soon as the child has
    // ended; the line may then still be empty.
    for (int tries = 0;
         line.empty() && tries < 2000 && WaitForSingleObject(child.get(), 0) == WAIT_TIMEOUT;
         ++tries) {
        ResumeThreads(suspended);
        Sleep(1);
        suspended = SuspendThreads(childId);
        line = ReadRemoteCommandLine(child.get());
    }
    // Locked only now, so the slow loop never holds up SawChild. All four fields change together,
    // so whoever sees sawChild also gets the command line.
    std::lock_guard guard(state.lock);
    state.sawChild = true;
    state.commandLine = line;
    state.child = std::move(child);
    state.suspended = std::move(suspended);
}

ChildWatch::ChildWatch(DWORD parentProcessId) : state_(std::make_unique<State>()) {
    state_->parent = parentProcessId;
    // The thread holds a raw pointer to the state, which stays valid because the destructor joins
    // before state_ is freed.
    state_->watcher = std::thread([state = state_.get()] {
        while (!state->stop.load()) {
            const vantrel::UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
            if (snapshot) {
                PROCESSENTRY32W entry{};
                entry.dwSize = sizeof entry;
                for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
                     more = Process32NextW(snapshot.get(), &entry)) {
                    if (entry.th32ParentProcessID == state->parent &&
                        _wcsicmp(entry.szExeFile, kInstallerFile) == 0) {
                        CatchChild(*state, entry.th32ProcessID);
                        // Only the first matching child is handled; the watcher then ends.
                        return;
                    }
                }
            }
            Sleep(2);
        }
    });
}

ChildWatch::~ChildWatch() {
    // The order matters: after the join nothing else touches the list, so no lock is needed, and a
    // child caught at the last moment is still resumed.
    state_->stop.store(true);
    state_->watcher.join();
    ResumeThreads(state_->suspended);
}

// An empty result means either that no child came in time or that its line was unreadable;
// SawChild tells the two apart.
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

// --- Screen and profile -------------------------------------------------------

namespace {

// Runs a host command with DISPLAY set to the suite's display; false without one.
bool RunOnDisplay(const std::string& command) {
    wchar_t display[64] = {};
    if (GetEnvironmentVariableW(L"VANTREL_TEST_DISPLAY", display, 64) == 0)
        return false;
    // Exported rather than prefixed, so that every program in a pipeline or "&&" chain sees it.
    return vantreltest::RunHostShell("DISPLAY='" + vantrel::WideToUtf8(display) +
                                     "'; export DISPLAY; " + command) == 0;
}

}  // namespace

bool DisplayedWindowHasIcons(const std::wstring& title, int largeSize, int smallSize) {
    const auto icon = [](int size) {
        const std::string side = std::to_string(size);
        // For size 48 this looks for "Icon (48 x 48)" in xprop's output; -F keeps the parentheses
        // literal.
        return " | grep -qF 'Icon (" + side + " x " + side + ")'";
    };
    const std::string property = "xprop -id \"$(xdotool search --name '^" +
                                 vantrel::WideToUtf8(title) + "$' | head -n 1)\" _NET_WM_ICON";
    return RunOnDisplay(property + icon(largeSize) + " && " + property + icon(smallSize));
}

bool SaveScreenshot(const std::string& hostPngPath) {
    // The final test makes an empty or missing image count as failure.
    return RunOnDisplay("mkdir -p \"$(dirname '" + hostPngPath + "')\" && import -window root '" +
                        hostPngPath + "' && test -s '" + hostPngPath + "'");
}

ProfileTraces ReadProfileTraces() {
    ProfileTraces traces;
    traces.startMenuShortcut = vantreltest::Exists(vantrel::ShortcutPath(false));
    traces.desktopShortcut = vantreltest::Exists(vantrel::ShortcutPath(true));
    traces.userData = vantreltest::Exists(UserDataRoot());
    vantrel::UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, vantrel::kRegistrationKey, 0, KEY_READ, key.put()) ==
        ERROR_SUCCESS) {
        traces.registration = true;
        wchar_t location[4096] = {};
        // One character is held back, so a value stored without a terminator still ends in the
        // buffer's zero. A longer value makes the query fail and leaves registeredLocation unset.
        DWORD size = sizeof location - sizeof(wchar_t);
        if (RegQueryValueExW(key.get(), vantrel::kInstallLocationValue, nullptr, nullptr,
                             reinterpret_cast<BYTE*>(location), &size) == ERROR_SUCCESS)
            traces.registeredLocation = location;
    }
    return traces;
}

void RemoveProfileTraces() {
    for (const bool onDesktop : {false, true}) {
        const std::wstring shortcut = vantrel::ShortcutPath(onDesktop);
        // Wine's menu builder reads each new shortcut for a moment after it is written.
        WaitUntil(
            [&] {
                // A shortcut or folder that is already missing counts as done; other errors are
                // retried for up to 10 seconds.
                return DeleteFileW(shortcut.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND ||
                       GetLastError() == ERROR_PATH_NOT_FOUND;
            },
            10000);
        // Only the Start menu shortcut's folder is removed, and RemoveDirectoryW succeeds only if
        // it is empty. For the desktop shortcut the parent would be the desktop folder itself.
        if (!onDesktop)
            RemoveDirectoryW(std::filesystem::path(shortcut).parent_path().c_str());
    }
    RegDeleteKeyW(HKEY_CURRENT_USER, vantrel::kRegistrationKey);
    vantreltest::RemoveTree(UserDataRoot());
}

}  // namespace setupwindowtest
