// Another process of the user trying to put a program of its own under the
// name of a program that is about to be started: rename the file aside and
// plant its own, move its own over the file, open the file for writing, and,
// when asked, rename the folder that holds it. The attempts run in
// file-probe.exe (beside the test) when the object is made; whatever
// succeeded is put back when it goes, so that a failing case leaves the
// program and its folder as they were once the start is over.
#pragma once

#include <windows.h>

#include <string>

namespace vantreltest {

class SwapAttempt {
  public:
    // `planted` is copied, never moved, so that it can be planted again.
    SwapAttempt(const std::wstring& program, const std::wstring& planted, bool folderToo);
    ~SwapAttempt();
    SwapAttempt(const SwapAttempt&) = delete;
    SwapAttempt& operator=(const SwapAttempt&) = delete;

    // The Win32 error of each attempt; 0 when it succeeded.
    DWORD renameAside = 0;
    DWORD replace = 0;
    DWORD write = 0;
    DWORD renameFolder = 0;

  private:
    std::wstring program_;
    std::wstring aside_;
    std::wstring folder_;
    std::wstring movedFolder_;
};

}  // namespace vantreltest
