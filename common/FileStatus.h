// Existence tests of the installer: one definition of "absent".
#pragma once

#include <windows.h>

#include <string>

namespace vantrel {

// A status query that failed with one of these errors means "nothing there".
bool IsAbsentError(DWORD error);

// True when something exists at the path; false when it is absent; any other
// status failure is a FileSystemError for the operation "exists".
bool PathExists(const std::wstring& path);

}  // namespace vantrel
