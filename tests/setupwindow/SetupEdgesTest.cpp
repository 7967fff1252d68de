// The installer's program and thread edges in-process: an exception that is
// not the system's own error (memory running out, here made by an import hook)
// ends a verification with its verdict and an installation with its usual box,
// never with an abort. The window part needs the suite's display.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/Text.h"
#include "common/Error.h"
#include "setup/shell/CommandLineModes.h"
#include "setup/shell/InstallWorker.h"
#include "setup/shell/SetupWindow.h"
#include "tests/support/ImportHook.h"
#include "tests/support/TestSupport.h"

using namespace vantrel;
using vantreltest::ImportHook;

namespace {

const std::wstring kOutOfMemory = L"Not enough memory. Close other programs and retry.";

[[noreturn]] DWORD WINAPI OutOfMemoryModuleName(HMODULE, LPWSTR, DWORD) {
    throw std::bad_alloc();
}

[[noreturn]] HANDLE WINAPI OutOfMemoryThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE,
                                             LPVOID, DWORD, LPDWORD) {
    throw std::bad_alloc();
}

// Runs out of memory only for paths under this folder, which the worker checks
// first; everything else in the process goes on as usual.
constexpr wchar_t kExhaustedFolder[] = L"C:\\out-of-memory";
ImportHook* attributesHook = nullptr;

DWORD WINAPI OutOfMemoryAttributes(LPCWSTR path) {
    if (std::wstring_view(path).starts_with(kExhaustedFolder))
        throw std::bad_alloc();
    return attributesHook->Original<decltype(&GetFileAttributesW)>()(path);
}

// The message boxes the window shows, taken instead of shown.
struct Box {
    std::wstring caption, text;
};
std::mutex boxLock;
std::condition_variable boxShown;
std::vector<Box> boxes;

int WINAPI TakeMessageBox(HWND, LPCWSTR text, LPCWSTR caption, UINT) {
    {
        const std::lock_guard<std::mutex> hold(boxLock);
        boxes.push_back({caption, text});
    }
    boxShown.notify_all();
    return IDOK;
}

std::optional<Box> NextBox() {
    std::unique_lock<std::mutex> hold(boxLock);
    if (!boxShown.wait_for(hold, std::chrono::seconds(60), [] { return !boxes.empty(); }))
        return std::nullopt;
    const Box box = boxes.front();
    boxes.erase(boxes.begin());
    return box;
}

// Moves the calling thread to the suite's desktop. A desktop made by this
// process has its display, which the prefix's own desktop may lack; windows
// are found only by threads on their desktop.
bool UseSuiteDesktop() {
    const HDESK desktop =
        CreateDesktopW(L"VantrelSetupEdgesTest", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    return desktop && SetThreadDesktop(desktop);
}

// The installer window of this process until the object goes.
class SetupWindow {
  public:
    SetupWindow() {
        if (!UseSuiteDesktop())
            return;
        thread_ = std::thread([this] {
            threadId_ = GetCurrentThreadId();
            if (UseSuiteDesktop())
                RunSetupWindow(GetModuleHandleW(nullptr), SW_SHOWNORMAL);
            finished_ = true;
        });
        for (int i = 0; i < 3000 && !window_ && !finished_; ++i) {
            Sleep(10);
            if (threadId_ != 0)
                EnumThreadWindows(threadId_, FindInstaller, reinterpret_cast<LPARAM>(&window_));
        }
    }
    ~SetupWindow() {
        if (window_)
            PostMessageW(window_, WM_CLOSE, 0, 0);
        if (thread_.joinable())
            thread_.join();
    }
    HWND Window() const { return window_; }
    void Install(const std::wstring& folder) const {
        SetDlgItemTextW(window_, kFolderBox, folder.c_str());
        PostMessageW(GetDlgItem(window_, kInstallButton), BM_CLICK, 0, 0);
    }
    bool InstallEnabled() const {
        return IsWindowEnabled(GetDlgItem(window_, kInstallButton)) != FALSE;
    }
    // Asks the window to close as the user would, and waits for it to be gone.
    bool Closes() const {
        PostMessageW(window_, WM_CLOSE, 0, 0);
        for (int i = 0; i < 1000 && !finished_; ++i)
            Sleep(10);
        return finished_;
    }

  private:
    // Once shown, the window has all its controls and runs its message loop.
    static BOOL CALLBACK FindInstaller(HWND window, LPARAM found) {
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (std::wstring_view(name) != kSetupWindowClass || !IsWindowVisible(window))
            return TRUE;
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }

    std::thread thread_;
    std::atomic<DWORD> threadId_{0};
    std::atomic<bool> finished_{false};
    HWND window_ = nullptr;
};

}  // namespace

TEST(VerificationModes, UnexpectedFailureIsAVerdictAndExitCodeOne) {
    const struct {
        const char* mode;
        int (*run)(const std::wstring&);
    } modes[] = {{"embedded", RunVerifyEmbedded}, {"full", RunVerifyFull}};
    for (const auto& each : modes) {
        SCOPED_TRACE(each.mode);
        vantreltest::TempFolder temp;
        const std::wstring verdict = temp / L"verdict.txt";
        int code = -1;
        {
            // The running program's path is the first thing either mode asks for.
            ImportHook hook(L"kernel32.dll", "GetModuleFileNameW",
                            reinterpret_cast<void*>(&OutOfMemoryModuleName));
            EXPECT_NO_THROW(code = each.run(verdict));
        }
        EXPECT_EQ(code, 1);
        ASSERT_TRUE(vantreltest::Exists(verdict));
        EXPECT_EQ(vantreltest::ReadBytes(verdict), "FAIL: " + WideToUtf8(kOutOfMemory));
    }
}

TEST(SetupWindowEdges, UnexpectedFailuresShowTheirUsualBoxes) {
    ImportHook boxHook(L"user32.dll", "MessageBoxW", reinterpret_cast<void*>(&TakeMessageBox));
    const SetupWindow window;
    ASSERT_NE(window.Window(), nullptr) << "the installer window did not open";
    {
        // Begin cannot start the worker.
        ImportHook hook(L"kernel32.dll", "CreateThread",
                        reinterpret_cast<void*>(&OutOfMemoryThread));
        window.Install(L"C:\\never-started");
        const std::optional<Box> box = NextBox();
        ASSERT_TRUE(box) << "no box";
        EXPECT_EQ(box->caption, L"Check settings");
        EXPECT_EQ(box->text, kOutOfMemory);
    }
    EXPECT_TRUE(window.InstallEnabled());
    {
        // The worker fails in its first check of the folder.
        ImportHook hook(L"kernel32.dll", "GetFileAttributesW",
                        reinterpret_cast<void*>(&OutOfMemoryAttributes));
        attributesHook = &hook;
        window.Install(std::wstring(kExhaustedFolder) + L"\\Vantrel Tessivo Server");
        const std::optional<Box> box = NextBox();
        attributesHook = nullptr;
        ASSERT_TRUE(box) << "no box";
        EXPECT_EQ(box->caption, L"Installation error");
        EXPECT_EQ(box->text, kOutOfMemory);
    }
    EXPECT_TRUE(window.InstallEnabled());
}

TEST(SetupWindowEdges, TheEndOfAnInstallationReachesTheWindowThoughItsFirstPostIsRefused) {
    ImportHook boxHook(L"user32.dll", "MessageBoxW", reinterpret_cast<void*>(&TakeMessageBox));
    const SetupWindow window;
    ASSERT_NE(window.Window(), nullptr) << "the installer window did not open";
    vantreltest::RefusedPost refused(WM_INSTALL_DONE);
    // The worker refuses a drive root at once.
    window.Install(L"C:\\");
    const std::optional<Box> box = NextBox();
    ASSERT_TRUE(box) << "no box: the window never heard that the installation ended";
    EXPECT_EQ(box->caption, L"Installation error");
    EXPECT_EQ(box->text, L"Choose a complete application folder, not a drive root.");
    EXPECT_TRUE(refused.Refused());
    EXPECT_TRUE(window.InstallEnabled());
    EXPECT_TRUE(window.Closes());
}
