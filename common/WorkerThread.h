// A window's one worker thread. A worker never touches a window: it posts
// heap payloads to it (common/PostOwned.h).
#pragma once

#include <windows.h>

#include <functional>

#include "common/UniqueHandle.h"

namespace vantrel {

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
