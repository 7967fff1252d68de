#include "common/ShutdownBlock.h"

#include <atomic>
#include <string>

#include "common/Simulation.h"
#include "common/UniqueHandle.h"

namespace vantrel {

namespace {

std::atomic<int> replacing{0};
std::atomic<HWND> toldWindow{nullptr};
std::atomic<UINT> toldMessage{0};

void TellWindow() {
    const HWND window = toldWindow.load();
    if (window)
        PostMessageW(window, toldMessage.load(), 0, 0);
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

void TellWindowOfReplacements(HWND window, UINT message) {
    toldMessage.store(message);
    toldWindow.store(window);
}

void FollowReplacements(HWND window, const wchar_t* reason) {
    // The state now, not the one a message was posted for: posts of a quick
    // start and end may arrive after both happened.
    if (FilesBeingReplaced())
        ShutdownBlockReasonCreate(window, reason);
    else
        ShutdownBlockReasonDestroy(window);
}

LRESULT AnswerEndOfSession() {
    return FilesBeingReplaced() ? FALSE : TRUE;
}

}  // namespace vantrel
