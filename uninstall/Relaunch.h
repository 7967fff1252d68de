// The uninstaller's chain of processes. The program the user starts sits in
// the folder it removes and cannot delete its own file, so it only confirms,
// copies itself into the temporary folder and starts the copy with --remove;
// the copy waits for it to end and removes the installation, through a hidden
// elevated third run with --test-remove when the folder is protected.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace vantrel {

inline constexpr wchar_t kRemoveOption[] = L"--remove";
inline constexpr wchar_t kTestRemoveOption[] = L"--test-remove";

// Runs the form the argument vector (entry 0 the program) asks for, shows
// the result, and returns the exit code: 0 done or declined, 1 failed.
int RunUninstaller(const std::vector<std::wstring>& arguments);

// The parent's process id as the removal run reads it: leading white space
// and a sign allowed, reading stops at the first non-digit, a negative value
// wraps; no digits and values beyond 32 bits throw Error.
DWORD ParseProcessId(const std::wstring& text);

// Where the write probe for the folder goes: the folder or its nearest
// ancestor that exists (links followed). Empty when nothing up to the root
// exists or a status query fails, in which case the folder counts as protected.
std::wstring ProbeLocation(const std::wstring& folder);

}  // namespace vantrel
