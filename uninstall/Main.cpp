// Entry point of VantrelUninstall.exe.
#include <windows.h>

#include "common/Process.h"
#include "uninstall/Relaunch.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return vantrel::RunUninstaller(vantrel::CommandLineArguments());
}
