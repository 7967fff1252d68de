// The engine creates, renames and links one name relative to a held folder
// through native calls it looks up with GetProcAddress at their first use. A
// test program that links this file hands out wrappers for them from before
// its first test, so that a test can watch those calls, act just before one
// (swap a folder, say) or refuse it, with no hook in the shipped code.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace updatertest {

struct NativeFileCall {
    enum class Kind { kCreate, kRename, kLink } kind;
    std::wstring folder;  // the path of the folder handle the name is relative to
    std::wstring name;
};

// Runs before each call; ERROR_SUCCESS lets it go on, any other error
// refuses it with that error.
using NativeFileWatcher = std::function<DWORD(const NativeFileCall&)>;

// Watches every such call while it lives; one at a time.
class WatchNativeFileCalls {
  public:
    explicit WatchNativeFileCalls(NativeFileWatcher watcher);
    ~WatchNativeFileCalls();
    WatchNativeFileCalls(const WatchNativeFileCalls&) = delete;
    WatchNativeFileCalls& operator=(const WatchNativeFileCalls&) = delete;
};

}  // namespace updatertest
