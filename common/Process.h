// The running program and the processes it starts.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "common/HeldProgram.h"

namespace vantrel {

// The full path of this program's file; Error with `failure` when the system
// cannot name it or the name does not fit.
std::wstring RunningProgramPath(const char* failure);

// The arguments as CommandLineToArgvW splits them, entry 0 the program; empty
// when the line cannot be split.
std::vector<std::wstring> SplitCommandLine(const wchar_t* commandLine);
// This process's own command line, split.
std::vector<std::wstring> CommandLineArguments();

// Starts the held program elevated (the verb "runas") and hidden, lets the
// file go once the process exists, waits for it without limit and returns its
// exit code, 1 when that cannot be read. Nothing when it did not start, which
// includes a declined consent prompt.
std::optional<DWORD> RunElevatedAndWait(HeldProgram program, const std::wstring& parameters,
                                        HWND owner);

}  // namespace vantrel
