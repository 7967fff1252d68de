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

// True when this process runs with an elevated token, or when its token
// cannot be asked (what elevation would make unsafe is then avoided too).
bool TokenIsElevated();

// The "<program file>.local" file or folder beside this program, when it
// exists and this process is elevated; empty otherwise. On Windows such an
// entry redirects the libraries a program's manifest depends on (the common
// controls) as the process is created, before any of its code runs, so an
// elevated program with one beside it must not go on.
std::wstring ElevatedLocalRedirection();
// For the top of each program's wWinMain: true when the program must end at
// once with a failure, after `report` has told the sentence (naming the
// entry) in the program's own way; a failure on the way counts as true.
bool RefuseLocalRedirection(void (*report)(const std::wstring& sentence));

// Starts the held program elevated (the verb "runas") and hidden, lets the
// file go once the process exists, waits for it without limit and returns its
// exit code, 1 when that cannot be read. Nothing when it did not start, which
// includes a declined consent prompt.
std::optional<DWORD> RunElevatedAndWait(HeldProgram program, const std::wstring& parameters,
                                        HWND owner);

}  // namespace vantrel
