// Points this test program's own import of a system function at a
// replacement for the object's lifetime: a way to observe the real calls the
// code under test makes, or to make one fail, with no hook in shipped code.
#pragma once

#include <windows.h>

#include <optional>
#include <vector>

namespace vantreltest {

class ImportHook {
  public:
    // `module` is the DLL that exports the function, e.g. L"kernel32.dll".
    ImportHook(const wchar_t* module, const char* function, void* replacement);
    ~ImportHook();
    ImportHook(const ImportHook&) = delete;
    ImportHook& operator=(const ImportHook&) = delete;

    template <typename Function>
    Function Original() const {
        return reinterpret_cast<Function>(original_);
    }

  private:
    void* original_;
    std::vector<void**> slots_;
};

// Refuses the first PostMessageW of one message, as a full message queue
// would (ERROR_NOT_ENOUGH_QUOTA), while the object lives; every other post
// goes through. One at a time.
class RefusedPost {
  public:
    explicit RefusedPost(UINT message);
    ~RefusedPost();
    RefusedPost(const RefusedPost&) = delete;
    RefusedPost& operator=(const RefusedPost&) = delete;

    // Whether the post has been refused yet.
    bool Refused() const;

  private:
    std::optional<ImportHook> hook_;
};

}  // namespace vantreltest
