// The updater window made inside the test's own process, where imports can be
// hooked: its fonts, a worker that cannot start, the shell's objects
// missing, and the end of a check whose first post is refused.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "common/SimulationSwitches.h"
#include "tests/support/ImportHook.h"
#include "tests/updatershell/UpdaterWindowFixture.h"
#include "updater/shell/UpdateWorker.h"

using namespace updaterwindowtest;

namespace {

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
    for (HWND child : vantreltest::ChildWindows(window.Get()))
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
    // A standard user's window, which has Browse.
    const vantreltest::ScopedEnvironmentVariable standardUser(
        SimulationVariable(Simulation::kUpdaterStandardUser), L"1");
    InProcessWindow window(installation_);
    vantreltest::ImportHook objects(L"ole32.dll", "CoCreateInstance",
                                    reinterpret_cast<void*>(&RefuseObject));
    window.Command(kBrowseButton);
    EXPECT_TRUE(boxes.empty());
    window.Command(kOpenSoftwareButton);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, L"Open software");
    EXPECT_EQ(boxes[0].text,
              L"Update complete. Open software from its Desktop or Start Menu shortcut.");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONINFORMATION));
    EXPECT_TRUE(window.Enabled(kOpenSoftwareButton));
}

TEST_F(UpdateRun, InProcessTheEndOfACheckReachesTheWindowThoughItsFirstPostIsRefused) {
    InProcessWindow window(folder_);
    vantreltest::RefusedPost refused(WM_UPDATE_FINISHED);
    window.Command(kCheckButton);
    EXPECT_FALSE(window.Enabled(kCheckButton));
    // This thread is the window's: it handles the messages as they come.
    const bool idle = WaitUntil(
        [&] {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&message);
            return window.Enabled(kCheckButton);
        },
        kRunTimeout);
    ASSERT_TRUE(idle) << "the window never heard that the check ended";
    EXPECT_TRUE(refused.Refused());
    EXPECT_TRUE(boxes.empty());
    wchar_t status[512] = {};
    GetDlgItemTextW(window.Get(), kStatusBox, status, 512);
    EXPECT_EQ(status, OfferText());
    // The check's own result arrived with its end: the offer stands.
    EXPECT_TRUE(window.Enabled(kInstallButton));
    EXPECT_FALSE(window.Enabled(kCancelButton));
    SendMessageW(window.Get(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window.Get()));
}

}  // namespace
