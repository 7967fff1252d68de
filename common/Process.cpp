#include "common/Process.h"

#include <shellapi.h>

#include "common/Error.h"
#include "common/ExitCodes.h"
#include "common/Paths.h"
#include "common/UniqueHandle.h"

namespace vantrel {

std::wstring RunningProgramPath(const char* failure) {
    std::vector<wchar_t> buffer(kLongPathUnits);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), kLongPathUnits);
    // A path that fills the buffer may have been cut short.
    if (length == 0 || length >= kLongPathUnits)
        throw Error(failure);
    return std::wstring(buffer.data(), length);
}

std::vector<std::wstring> SplitCommandLine(const wchar_t* commandLine) {
    int count = 0;
    const UniqueArgv argv(CommandLineToArgvW(commandLine, &count));
    std::vector<std::wstring> arguments;
    if (argv)
        arguments.assign(argv.get(), argv.get() + count);
    return arguments;
}

std::vector<std::wstring> CommandLineArguments() {
    return SplitCommandLine(GetCommandLineW());
}

bool TokenIsElevated() {
    UniqueKernelHandle token;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()) ||
        !GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size))
        return true;
    return elevation.TokenIsElevated != 0;
}

std::wstring ElevatedLocalRedirection() {
    if (!TokenIsElevated())
        return {};
    std::wstring entry;
    try {
        entry = RunningProgramPath("") + L".local";
    } catch (...) {
        return {};  // a program its own loader could not name either
    }
    // Anything but "nothing there" counts: a folder this process may not
    // look into can still redirect.
    DWORD error = 0;
    return PathStatus(entry, error) == PathState::kAbsent ? std::wstring() : entry;
}

bool RefuseLocalRedirection(void (*report)(const std::wstring& sentence)) {
    try {
        const std::wstring entry = ElevatedLocalRedirection();
        if (entry.empty())
            return false;
        const std::wstring name = entry.substr(entry.find_last_of(L'\\') + 1);
        report(L"Delete \"" + name +
               L"\" beside this program, then start it again, because a program with "
               L"administrator rights must not load libraries through it.");
    } catch (...) {
    }
    return true;
}

std::optional<DWORD> RunElevatedAndWait(HeldProgram program, const std::wstring& parameters,
                                        HWND owner) {
    const UniqueKernelHandle process =
        ShellExecuteHeld(std::move(program), owner, L"runas", parameters, nullptr, SW_HIDE);
    if (!process)
        return std::nullopt;
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = kExitFailure;
    if (!GetExitCodeProcess(process.get(), &code))
        code = kExitFailure;
    return code;
}

}  // namespace vantrel
