// The engine creates, renames and links one name relative to a held folder
// through native calls it looks up with GetProcAddress at their first use. A
// test program that links this file hands out wrappers for them from before
// its first test, so that a test can watch those calls, act just before one
// (swap a folder, say) or refuse it, with no hook in the shipped code.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

namespace vantreltest {
class ImportHook;
}

namespace updatertest {

struct NativeFileCall {
    enum class Kind { kCreate, kRename, kLink, kDelete } kind;
    std::wstring folder;  // the path of the folder handle the name is relative to
    std::wstring name;    // for a deletion, the last name of what is deleted
    std::wstring source;  // what is renamed, linked or deleted, by the path the system gives
    // What an open or creation asks for.
    ACCESS_MASK access = 0;
    std::wstring Target() const { return folder + L"\\" + name; }
};

// Runs before each call; ERROR_SUCCESS lets it go on, any other error
// refuses it with that error.
using NativeFileWatcher = std::function<DWORD(const NativeFileCall&)>;

// Runs after each call, with whether it succeeded.
using NativeFileFollower = std::function<void(const NativeFileCall&, bool succeeded)>;

// Watches every such call while it lives, and every deletion through a handle
// (SetFileInformationByHandle); one at a time.
class WatchNativeFileCalls {
  public:
    explicit WatchNativeFileCalls(NativeFileWatcher watcher, NativeFileFollower follower = nullptr);
    ~WatchNativeFileCalls();
    WatchNativeFileCalls(const WatchNativeFileCalls&) = delete;
    WatchNativeFileCalls& operator=(const WatchNativeFileCalls&) = delete;

  private:
    std::unique_ptr<vantreltest::ImportHook> deletions_;
};

}  // namespace updatertest
