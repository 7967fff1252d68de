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

// Starts the cached copy for the folder: plainly when the write probe succeeds,
// elevated otherwise. Throws Error with the sentence of the first failure; the
// caller ends its own process afterwards.
void Relaunch(HWND owner, const std::wstring& folder);

}  // namespace vantrel
