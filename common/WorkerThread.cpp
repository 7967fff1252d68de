#include "common/WorkerThread.h"

#include "common/Error.h"

namespace vantrel {

namespace {

constexpr DWORD kPostRetryMs = 50;

}  // namespace

DWORD WINAPI WorkerThread::RunBody(void* parameter) {
    Run& run = *static_cast<Run*>(parameter);
    try {
        run.body();
    } catch (...) {
        // Nothing may leave a thread; the window hears of it at the join.
        run.escaped = std::current_exception();
    }
    // The end message carries nothing, so no allocation can lose it. A post
    // is refused while the window's queue is full, which it empties as it
    // works; only a window that is gone needs no end.
    while (!PostMessageW(run.window, run.endMessage, 0, 0) && IsWindow(run.window))
        Sleep(kPostRetryMs);
    return 0;
}

void WorkerThread::Start(HWND window, UINT endMessage, std::function<void()> body,
                         const char* notStarted) {
    if (thread_)
        throw Error(notStarted);
    auto run = std::make_unique<Run>(Run{std::move(body), window, endMessage, nullptr});
    HANDLE thread = CreateThread(nullptr, 0, RunBody, run.get(), 0, nullptr);
    if (!thread)
        throw Error(notStarted);
    run_ = std::move(run);
    thread_.reset(thread);
}

void WorkerThread::Join() {
    if (!thread_)
        return;
    WaitForSingleObject(thread_.get(), INFINITE);
    thread_.reset();
    const std::unique_ptr<Run> run = std::move(run_);
    if (run->escaped)
        std::rethrow_exception(run->escaped);
}

}  // namespace vantrel
