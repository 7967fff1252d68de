#include "setup/shell/SetupWindow.h"

namespace vantrel {

int RunSetupWindow(HINSTANCE, int) {
    // The installation window is not part of this build yet; nothing is
    // installed from a plain start, and the user is told how to install.
    MessageBoxW(nullptr,
                L"This build of Vantrel Setup has no installation window yet. Install from a command prompt with: "
                L"\"Vantrel Setup.exe\" --install-test FOLDER",
                L"Vantrel setup", MB_ICONINFORMATION);
    return 1;
}

}  // namespace vantrel
