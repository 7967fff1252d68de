// The installer window: where most users meet the product.
#pragma once

#include <windows.h>

namespace vantrel {

// The window's class: the name by which it is found from outside.
inline constexpr wchar_t kSetupWindowClass[] = L"VantrelSetup52";

// The ids of the controls the window addresses; its labels have none.
inline constexpr int kFolderBox = 101;
inline constexpr int kDesktopShortcutBox = 103;
inline constexpr int kInstallButton = 104;
inline constexpr int kCloseButton = 105;
inline constexpr int kBrowseButton = 106;
inline constexpr int kStatusBox = 107;
inline constexpr int kOpenSoftwareButton = 108;

// Runs window mode to its end and returns the process exit code.
int RunSetupWindow(HINSTANCE instance, int showCommand);

}  // namespace vantrel
