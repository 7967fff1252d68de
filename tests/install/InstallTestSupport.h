// Helpers of the installation-engine suites: the version fixture programs and
// a second process that holds a file open.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "common/Error.h"
#include "common/UniqueHandle.h"

namespace installtest {

// A version fixture program built beside the test, e.g. StandIn(L"5.31.0.0")
// or StandIn(L"unversioned").
std::wstring StandIn(const std::wstring& version);

// Another process holds the file open for reading, sharing reads only (so
// neither writing nor renaming over it is possible) until this object goes.
class HeldFile {
  public:
    explicit HeldFile(const std::wstring& path);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

  private:
    vantrel::UniqueKernelHandle release_;
    vantrel::UniqueKernelHandle process_;
};

}  // namespace installtest
