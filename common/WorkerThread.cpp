#include "common/WorkerThread.h"

#include <memory>

#include "common/Error.h"

namespace vantrel {

namespace {

using Body = std::function<void()>;

DWORD WINAPI RunBody(void* parameter) {
    const std::unique_ptr<Body> body(static_cast<Body*>(parameter));
    try {
        (*body)();
    } catch (...) {
        // Nothing may leave a thread; the body has said what went wrong.
    }
    return 0;
}

}  // namespace

void WorkerThread::Start(std::function<void()> body, const char* notStarted) {
    auto owned = std::make_unique<Body>(std::move(body));
    HANDLE thread = CreateThread(nullptr, 0, RunBody, owned.get(), 0, nullptr);
    if (!thread)
        throw Error(notStarted);
    owned.release();  // the thread frees it
    thread_.reset(thread);
}

void WorkerThread::Join() {
    if (!thread_)
        return;
    WaitForSingleObject(thread_.get(), INFINITE);
    thread_.reset();
}

}  // namespace vantrel
