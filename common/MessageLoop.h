// The message loop of a program's main window, with dialog navigation, so
// that Tab moves between its controls, and the window procedure's edge.
#pragma once

#include <windows.h>

#include "common/Error.h"

namespace vantrel {

// Runs until the quit message (or a failed GetMessageW); returns the quit
// message's code.
int RunMessageLoop(HWND window);

// A window procedure that nothing unwinds through, since the system's frames
// lie between it and any catch: `Handle` does the work, a failure it lets
// through goes to `Report` as its sentence, and a window that could not be
// built is not made.
template <LRESULT (*Handle)(HWND, UINT, WPARAM, LPARAM), void (*Report)(const char* sentence)>
LRESULT CALLBACK CatchingWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    try {
        return Handle(window, message, wParam, lParam);
    } catch (...) {
        if (message == WM_CREATE)
            return -1;
        try {
            Report(HandledFailureSentence());
        } catch (...) {
            // Not even the report could be made; the window goes on as it is.
        }
        return 0;
    }
}

}  // namespace vantrel
