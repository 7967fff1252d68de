// A window's one worker thread. A worker never touches a window: it posts
// heap payloads to it (common/PostOwned.h), and its end reaches the window
// as a message of its own.
#pragma once

#include <windows.h>

#include <exception>
#include <functional>
#include <memory>

#include "common/UniqueHandle.h"

namespace vantrel {

// At most one thread, started and joined by the window thread.
class WorkerThread {
  public:
    // Runs the body on a new thread. However the body ends, the thread then
    // posts `endMessage` with wParam and lParam 0 to the window. Throws Error
    // with `notStarted` when the system starts no thread; the body is then gone.
    // A start while a thread is still registered is refused the same way:
    // that thread still runs on what the first start handed it.
    void Start(HWND window, UINT endMessage, std::function<void()> body, const char* notStarted);
    // Waits for a started thread and forgets it; nothing when none is
    // registered. Whatever escaped the body is thrown again here, on the
    // window thread, so that the window can say what went wrong.
    void Join();
    bool Registered() const { return static_cast<bool>(thread_); }

  private:
    struct Run {
        std::function<void()> body;
        HWND window;
        UINT endMessage;
        std::exception_ptr escaped;  // written by the thread, read after the join
    };
    static DWORD WINAPI RunBody(void* parameter);

    std::unique_ptr<Run> run_;  // lives until the join, so that the thread can use it
    UniqueKernelHandle thread_;
};

// A worker thread whose run fills in one result that the window takes back
// after the join. The result is made on the window thread before the start,
// so that no failed allocation can keep the end of a run from the window.
template <typename Result>
class ResultWorker {
  public:
    // As WorkerThread::Start; the body fills in the pending result.
    void Start(HWND window, UINT endMessage, std::function<void(Result&)> body,
               const char* notStarted) {
        auto result = std::make_unique<Result>();
        thread_.Start(
            window, endMessage, [body = std::move(body), &filled = *result] { body(filled); },
            notStarted);
        pending_ = std::move(result);
    }
    // For the end message: joins the thread and returns its result. What
    // escaped the body is put into the result by `escaped`, called while the
    // exception is being handled, so that it can name it.
    std::unique_ptr<Result> Finish(void (*escaped)(Result&)) {
        std::unique_ptr<Result> result = std::move(pending_);
        try {
            thread_.Join();
        } catch (...) {
            escaped(*result);
        }
        return result;
    }
    // As WorkerThread::Join.
    void Join() { thread_.Join(); }

  private:
    WorkerThread thread_;  // joined on the window thread only
    std::unique_ptr<Result> pending_;
};

}  // namespace vantrel
