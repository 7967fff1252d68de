// Entry point of VantrelUninstall.exe.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "common/UniqueHandle.h"
#include "uninstall/Relaunch.h"

namespace {

std::vector<std::wstring> CommandLineArguments() {
    int count = 0;
    const vantrel::UniqueArgv argv(CommandLineToArgvW(GetCommandLineW(), &count));
    std::vector<std::wstring> arguments;
    if (argv)
        for (int i = 0; i < count; ++i)
            arguments.emplace_back(argv.get()[i]);
    return arguments;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // First of all, before anything can load a library: the removal runs from
    // a copy in the temporary folder, elevated when the folder is protected,
    // and anyone may have left a DLL there under a system library's name.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    try {
        return vantrel::RunUninstaller(CommandLineArguments());
    } catch (...) {
        // A run reports its own failures; this is what fails before a run
        // knows whether it may show a box (the silent removal never does).
        return 1;
    }
}
