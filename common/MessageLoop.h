// The message loop of a program's main window, with dialog navigation, so
// that Tab moves between its controls.
#pragma once

#include <windows.h>

namespace vantrel {

// Runs until the quit message (or a failed GetMessageW); returns the quit
// message's code.
int RunMessageLoop(HWND window);

}  // namespace vantrel
