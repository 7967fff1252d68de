// The installer window as the window suite drives it: its controls, the
// installer program started on the suite's desktop, and the installation
// traces it leaves in the current user's profile.
#pragma once

#include <windows.h>

#include <string>

#include "setup/shell/SetupWindow.h"
#include "tests/support/WindowDriver.h"

namespace setupwindowtest {

using vantreltest::ChildWatch;
using vantreltest::FindTopWindow;
using vantreltest::ForeignWindow;
using vantreltest::WaitUntil;

inline constexpr wchar_t kInstallerFile[] = L"Vantrel Setup.exe";

using vantrel::kBrowseButton;
using vantrel::kCloseButton;
using vantrel::kDesktopShortcutBox;
using vantrel::kFolderBox;
using vantrel::kInstallButton;
using vantrel::kOpenSoftwareButton;
using vantrel::kStatusBox;

// Starts the installer (this build's "Vantrel Setup.exe" unless a program is
// named) with these arguments after the program path, and waits for its main
// window.
class Installer : public vantreltest::ProgramWindow {
  public:
    explicit Installer(const std::wstring& arguments, const std::wstring& program = {});
};

// The current user's installation traces the installer leaves outside the
// folder: shortcuts, registration and saved-data folder.
struct ProfileTraces {
    bool startMenuShortcut = false;
    bool desktopShortcut = false;
    bool registration = false;
    bool userData = false;
    std::wstring registeredLocation;
};
ProfileTraces ReadProfileTraces();
void RemoveProfileTraces();

}  // namespace setupwindowtest
