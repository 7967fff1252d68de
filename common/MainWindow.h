// What the programs' main windows do alike: one window class each, a fixed
// frame around a client area of a given size, controls made from a table,
// clicks dispatched from a table, and the system's folder dialog. Each window
// keeps its own tables, texts and behaviour.
#pragma once

#include <windows.h>

#include <optional>
#include <span>
#include <string>

namespace vantrel {

// The icon every program carries (resources/Program.rc.in).
inline constexpr WORD kProgramIconResource = 101;

// What tells one program's main window from the other's, besides its
// procedure.
struct MainWindowSpec {
    const wchar_t* className;
    const wchar_t* title;
    int clientWidth;
    int clientHeight;
};

// One control of a main window, as its window's table lists it, in creation
// order, which is also the Tab order.
struct ControlSpec {
    const wchar_t* className;
    int id;       // 0: a label nobody addresses
    DWORD style;  // besides WS_CHILD and WS_VISIBLE
    DWORD extendedStyle;
    int x, y, width, height;
    const wchar_t* text;  // null: the window fills it in at creation
};

// Registers the window class with the procedure (the program's icon, the
// arrow cursor, the window colour) and creates the main window with a
// caption, a system menu and a minimise box, sized so that its client area is
// as given; shows it with `showCommand`. `createParameter` reaches WM_CREATE
// as lpCreateParams. Null when the window cannot be made.
HWND CreateMainWindow(HINSTANCE instance, const MainWindowSpec& spec, WNDPROC procedure,
                      void* createParameter, int showCommand);

// Creates the control in the main window with its text, in the font given.
HWND CreateControl(HWND window, HINSTANCE instance, const ControlSpec& spec, const wchar_t* text,
                   HFONT font);

// What a click on a control starts.
struct ClickHandler {
    int id;
    void (*onClick)();
};

// For WM_COMMAND: runs the handler of the control clicked. Clicks only: no
// other notification of any control starts anything.
void HandleClick(WPARAM wParam, std::span<const ClickHandler> handlers);

// The system's folder dialog, owned by the window, opened in `startFolder`
// unless that is empty or the shell cannot parse it. The chosen folder's
// path; nothing when the dialog cannot run, is cancelled, or the choice has
// no file-system path. COM must be initialised on this thread.
std::optional<std::wstring> BrowseForFolder(HWND owner, const wchar_t* title,
                                            const std::wstring& startFolder);

}  // namespace vantrel
