// The updater window: a folder box, five buttons and a status box. It starts
// each operation on the worker thread, keeps the buttons in step with it, and
// cannot be closed while an operation runs. An elevated updater's window shows
// its folder fixed: a read-only box and no Browse button.
#pragma once

#include <windows.h>

#include <string>

namespace vantrel {

// The caption of every message box that reports a failure of the updater.
inline constexpr wchar_t kUpdaterCaption[] = L"Vantrel updater";

// The window's class: the name by which it is found from outside.
inline constexpr wchar_t kUpdaterWindowClass[] = L"VantrelSignedUpdater";

// The controls' identifiers. The "Check for updates" button's command starts
// a check.
inline constexpr int kFolderBox = 101;
inline constexpr int kBrowseButton = 102;
inline constexpr int kCheckButton = 103;
inline constexpr int kInstallButton = 104;
inline constexpr int kCancelButton = 105;
inline constexpr int kStatusBox = 106;
inline constexpr int kOpenSoftwareButton = 107;

// Registers the window class, creates the main window with the folder in its
// folder box and shows it. Throws Error when the window cannot be made.
HWND CreateUpdaterWindow(HINSTANCE instance, const std::wstring& folder, int showCommand);

}  // namespace vantrel
