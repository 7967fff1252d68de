// Entry point of VantrelUninstall.exe.
#include <windows.h>

#include <string>
#include <vector>

#include "common/ExitCodes.h"
#include "common/Process.h"
#include "uninstall/Relaunch.h"

namespace {

// The silent removal shows nothing; every other run speaks in boxes.
void ReportLocalRedirection(const std::wstring& sentence) {
    const std::vector<std::wstring> arguments = vantrel::CommandLineArguments();
    if (arguments.size() < 2 || arguments[1] != vantrel::kTestRemoveOption)
        MessageBoxW(nullptr, sentence.c_str(), L"Uninstall error", MB_ICONERROR);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // First of all, before anything can load a library: the removal runs from
    // a copy in the temporary folder, elevated when the folder is protected,
    // and anyone may have left a DLL there under a system library's name.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (vantrel::RefuseLocalRedirection(ReportLocalRedirection))
        return vantrel::kExitFailure;
    try {
        return vantrel::RunUninstaller(vantrel::CommandLineArguments());
    } catch (...) {
        // A run reports its own failures; this is what fails before a run
        // knows whether it may show a box (the silent removal never does).
        return vantrel::kExitFailure;
    }
}
