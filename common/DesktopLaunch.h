// "Open software" from an elevated program (the updater, the installer's
// window): the desktop's shell starts the program, so that it runs as the
// signed-in user without elevation.
#pragma once

#include <windows.h>
#include <exdisp.h>

#include <string>

namespace vantrel {

// Has the desktop's shell start the program with the folder as its working
// folder. False when any step fails, the start itself included; COM must be
// initialised on this thread.
bool OpenThroughDesktopShell(const std::wstring& program, const std::wstring& folder);

// The same, with the desktop's shell found among these shell windows: what a
// test stands in for.
bool OpenThroughShellWindows(IShellWindows& windows, const std::wstring& program,
                             const std::wstring& folder);

}  // namespace vantrel
