#include "common/ShutdownBlock.h"

#include <atomic>
#include <string>

#include "common/Simulation.h"
#include "common/UniqueHandle.h"

namespace vantrel {

namespace {

std::atomic<int> replacing{0};
std::atomic<HWND> toldWindow{nullptr};

void TellWindow() {
    const HWND window = toldWindow.load();
    if (window)
        PostMessageW(window, WM_REPLACING_FILES, 0, 0);
}

// In the test builds a run can be held while its files are being replaced,
// so that a suite can ask its window meanwhile: the program signals one named
// event and waits for another, both named after its process id.
void PauseForTests() {
    if (!SimulationRequested(Simulation::kPauseWhileReplacingFiles))
        return;
    const std::wstring id = std::to_wstring(GetCurrentProcessId());
    const UniqueKernelHandle paused(
        CreateEventW(nullptr, TRUE, FALSE, (L"Local\\vantrel-replacing-" + id).c_str()));
    const UniqueKernelHandle resume(
        CreateEventW(nullptr, TRUE, FALSE, (L"Local\\vantrel-resume-" + id).c_str()));
    if (!paused || !resume)
        return;
    SetEvent(paused.get());
    WaitForSingleObject(resume.get(), 120000);
}

}  // namespace

ReplacingFiles::ReplacingFiles() {
    if (replacing.fetch_add(1) == 0) {
        TellWindow();
        PauseForTests();
    }
}

ReplacingFiles::~ReplacingFiles() {
    if (replacing.fetch_sub(1) == 1)
        TellWindow();
}

bool FilesBeingReplaced() {
    return replacing.load() > 0;
}

std::optional<LRESULT> AnswerShutdownBlockMessage(HWND window, UINT message,
                                                  const wchar_t* reason) {
    switch (message) {
        case WM_CREATE:
            toldWindow.store(window);
            return std::nullopt;
        case WM_DESTROY:
            toldWindow.store(nullptr);
            return std::nullopt;
        case WM_QUERYENDSESSION:
            return FilesBeingReplaced() ? FALSE : TRUE;
        case WM_REPLACING_FILES:
            // The state now, not the one a message was posted for: posts of
            // a quick start and end may arrive after both happened.
            if (FilesBeingReplaced())
                ShutdownBlockReasonCreate(window, reason);
            else
                ShutdownBlockReasonDestroy(window);
            return 0;
        default:
            return std::nullopt;
    }
}

}  // namespace vantrel
