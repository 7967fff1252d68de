// The window's worker thread: however its body ends, the window hears of the
// end, and what escaped the body is thrown again at the join.
#include <gtest/gtest.h>

#include <windows.h>

#include <new>
#include <stdexcept>
#include <string>

#include "common/Error.h"
#include "common/UniqueHandle.h"
#include "common/WorkerThread.h"

using namespace vantrel;

namespace {

constexpr UINT kEnded = WM_APP + 7;

// Waits for the end message on this thread's message-only window.
bool EndArrives(HWND window) {
    const ULONGLONG end = GetTickCount64() + 30000;
    MSG message;
    while (GetTickCount64() < end) {
        if (PeekMessageW(&message, window, kEnded, kEnded, PM_REMOVE))
            return message.wParam == 0 && message.lParam == 0;
        Sleep(5);
    }
    return false;
}

TEST(WorkerThread, TheEndReachesTheWindowAndTheJoinThrowsWhatEscapedTheBody) {
    const HWND window =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_TRUE(window);
    const struct {
        const char* name;
        void (*body)();
        const char* sentence;  // of what the join throws; null: nothing
    } cases[] = {
        {"ends well", [] {}, nullptr},
        {"throws the error type", [] { throw Error("The body failed."); }, "The body failed."},
        {"runs out of memory", [] { throw std::bad_alloc(); }, kOutOfMemoryMessage},
        {"throws anything else", [] { throw 7; }, kUnexpectedFailureMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerThread worker;
        worker.Start(window, kEnded, c.body, "Cannot start.");
        EXPECT_TRUE(EndArrives(window));
        std::string thrown;
        try {
            worker.Join();
        } catch (...) {
            thrown = HandledFailureSentence();
        }
        EXPECT_EQ(thrown, c.sentence ? c.sentence : "");
        EXPECT_FALSE(worker.Registered());
    }
    DestroyWindow(window);
}

TEST(WorkerThread, ASecondStartWhileTheFirstRunsIsRefusedAndTheFirstRunsOn) {
    const HWND window =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_TRUE(window);
    const UniqueKernelHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(release);
    std::string seen;
    WorkerThread worker;
    worker.Start(
        window, kEnded,
        [&seen, event = release.get(), text = std::string("the first body's own state")] {
            WaitForSingleObject(event, INFINITE);
            seen = text;
        },
        "Cannot start.");
    bool secondRan = false;
    std::string refused;
    try {
        worker.Start(
            window, kEnded, [&secondRan] { secondRan = true; }, "Cannot start.");
    } catch (...) {
        refused = HandledFailureSentence();
    }
    EXPECT_EQ(refused, "Cannot start.");
    SetEvent(release.get());
    EXPECT_TRUE(EndArrives(window));
    worker.Join();
    EXPECT_EQ(seen, "the first body's own state");
    EXPECT_FALSE(secondRan);
    DestroyWindow(window);
}

}  // namespace
