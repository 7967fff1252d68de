// A window's one worker thread, and the heap payloads it posts to the window.
// A worker never touches a window: it hands over objects whose ownership
// passes to the window with the post.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "common/UniqueHandle.h"

namespace vantrel {

// The window owns the payload once the post succeeds; a payload that could
// not be posted is destroyed here. True when posted.
template <typename Payload>
bool PostOwned(HWND window, UINT message, std::unique_ptr<Payload> payload) {
    if (!PostMessageW(window, message, 0, reinterpret_cast<LPARAM>(payload.get())))
        return false;
    payload.release();
    return true;
}

// The window's side of PostOwned: the payload of a received message.
template <typename Payload>
std::unique_ptr<Payload> TakePosted(LPARAM lParam) {
    return std::unique_ptr<Payload>(reinterpret_cast<Payload*>(lParam));
}

// At most one thread, started and joined by the window thread.
class WorkerThread {
  public:
    // The body reports its own failures to the window: whatever still leaves
    // it is dropped, so that it cannot end the process. Throws Error with
    // `notStarted` when the system starts no thread; the body is then gone.
    void Start(std::function<void()> body, const char* notStarted);
    // Waits for a started thread and forgets it; nothing when none is registered.
    void Join();
    bool Registered() const { return static_cast<bool>(thread_); }

  private:
    UniqueKernelHandle thread_;
};

}  // namespace vantrel
