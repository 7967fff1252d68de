// Unexpected file-system failures: "operation: system text: \"path\"", built
// from the error code captured where the call failed.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "common/Error.h"

namespace vantrel {

class FileSystemError : public Error {
  public:
    FileSystemError(std::string_view operation, DWORD code, const std::wstring& path);
    DWORD Code() const { return code_; }

  private:
    DWORD code_;
};

// The system's own description of an error code, without its trailing line end.
std::string SystemErrorText(DWORD code);

}  // namespace vantrel
