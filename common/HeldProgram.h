// A program file held from the check that it is the right file until the
// process started from it exists. A running program's file can be renamed,
// and a file in a folder the user can write to can be replaced, so a start by
// path alone starts whatever another process has put under that name in the
// meantime, elevated when the start asks for it. A file open for reading that
// shares only reading can be neither written, renamed, replaced nor deleted;
// the folders above it, open without delete sharing, cannot be renamed either.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "common/UniqueHandle.h"

namespace vantrel {

struct HeldProgram {
    std::wstring path;
    UniqueFile file;
    std::vector<UniqueFile> folders;  // the folder that holds it and each one above
};

// Opens the file for reading, sharing reading only, and holds the folders
// above it; a link, a folder, or a file that cannot be opened so (someone
// writes it) is Error(failure).
HeldProgram HoldProgramFile(const std::wstring& path, const char* failure);

// This process's own file, checked to be the very file the process runs from:
// when the file was renamed aside and another put under its name, there is
// nothing to start, Error(failure).
HeldProgram HoldRunningProgram(const char* failure);

// Copies the source, read through its handle from the first byte, into a new
// file beside `target` under a temporary name, then renames it to `target`
// without replacing anything: nothing when that name is taken, by a file, a
// folder or a link, which is left as it is and never followed. The copy comes
// back held and checked: the file this call wrote, with the source's SHA-256
// read through the held handle. Every other failure is Error(failure), and no
// temporary file remains; one cut short by the end of the process stays under
// its temporary name, which no later call uses.
std::optional<HeldProgram> WriteHeldCopy(HANDLE source, const std::wstring& target,
                                         const char* failure);

// The SHA-256 of the held file from its first byte, 64 lowercase hex
// characters; a failed read is Error(failure).
std::string HeldProgramDigest(const HeldProgram& program, const char* failure);

// Starts the held program through the shell with the verb ("open", or
// "runas" for an elevated start) and lets it go once the process exists. The
// process, or none when nothing started, a declined prompt included.
UniqueKernelHandle ShellExecuteHeld(HeldProgram program, HWND owner, const wchar_t* verb,
                                    const std::wstring& parameters, const wchar_t* directory,
                                    int show);
// The same with CreateProcessW: the command line starts with the program.
UniqueKernelHandle CreateHeldProcess(HeldProgram program, std::wstring commandLine,
                                     const std::wstring& directory);

}  // namespace vantrel
