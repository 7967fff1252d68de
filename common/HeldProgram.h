// A program file held from the check that it is the right file until the
// process started from it exists. A running program's file can be renamed,
// and a file in a folder the user can write to can be replaced, so a start by
// path alone starts whatever another process has put under that name in the
// meantime, elevated when the start asks for it. A file open for reading that
// shares only reading can be neither written, renamed, replaced nor deleted;
// the folders above it, each opened from the one above without following a
// link and held without delete sharing, can be neither renamed, removed nor
// turned into links. What is started is the text whose final path is the
// held file's.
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

// Holds the folders of the path from its root down and opens the file in the
// last of them for reading, sharing reading only. A link on the way or in
// place of the file, a folder, a file that cannot be opened so (someone
// writes it), or a path that is not the held file's final path (a drive
// alias, a link the system followed) is Error(failure).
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
// process, or none when nothing started, a declined prompt included, or when
// the path is no longer the held file's final path.
UniqueKernelHandle ShellExecuteHeld(HeldProgram program, HWND owner, const wchar_t* verb,
                                    const std::wstring& parameters, const wchar_t* directory,
                                    int show);
// The same with CreateProcessW: the command line starts with the program.
UniqueKernelHandle CreateHeldProcess(HeldProgram program, std::wstring commandLine,
                                     const std::wstring& directory);

}  // namespace vantrel
