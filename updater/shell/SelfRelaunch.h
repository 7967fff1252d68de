// The updater never updates from its own file in the installation folder: a
// running program cannot replace itself. It starts a verified copy of itself
// from a per-user cache folder named by the installed updater's digest, with
// the installation folder and an immediate check on its command line, and the
// current process ends.
#pragma once

#include <windows.h>

#include <string>

namespace vantrel {

inline constexpr wchar_t kUpdaterProgramFile[] = L"Vantrel Updater.exe";

// True when a file can be created in the folder itself (no search upwards):
// the folder can be changed without elevation.
bool UpdaterWriteProbe(const std::wstring& folder);

// True when this process already runs with administrator rights, so that
// asking for them again would only start the same process once more.
bool ProcessIsElevated();

// The Windows folder, its System32 and SysWOW64, the Program Files folders,
// the profiles' folder and the user's profile are never an installation
// folder, in any mode: Error with a sentence saying so.
void RefuseSystemFolder(const std::wstring& folder);

// Work with administrator rights is done only in a folder that administrators
// alone can change, judged by handle; any other folder, a system folder
// included, is Error with a sentence saying what to do instead.
void RefuseElevationFor(const std::wstring& folder);

// What an elevated updater may work in, whoever started it and with whatever
// command line: a folder its write probe refuses only when RefuseElevationFor
// accepts it; a folder it can write only when nobody but the administrators
// and its own account can change it, so that a standard user who had an
// administrator approve the updater cannot steer what it does in that
// user's folder. Error with a sentence otherwise.
void RefuseElevatedWorkIn(const std::wstring& folder, bool writable);

// Starts the cached copy for the folder: plainly when the write probe succeeds,
// elevated otherwise, and only for a folder that RefuseElevationFor accepts.
// Throws Error with the sentence of the first failure; the caller ends its
// own process afterwards.
void Relaunch(HWND owner, const std::wstring& folder);

}  // namespace vantrel
