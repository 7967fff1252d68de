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
    return vantrel::RunUninstaller(CommandLineArguments());
}
