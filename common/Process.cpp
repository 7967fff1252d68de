#include "common/Process.h"

#include <shellapi.h>

#include "common/Error.h"
#include "common/ExitCodes.h"
#include "common/UniqueHandle.h"

namespace vantrel {

namespace {

// The longest path the system can name.
constexpr DWORD kProgramPathCapacity = 32768;

}  // namespace

std::wstring RunningProgramPath(const char* failure) {
    std::vector<wchar_t> buffer(kProgramPathCapacity);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), kProgramPathCapacity);
    // A path that fills the buffer may have been cut short.
    if (length == 0 || length >= kProgramPathCapacity)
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
