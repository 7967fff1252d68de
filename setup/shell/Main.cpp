// Entry point of Vantrel Setup.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/Error.h"
#include "common/ExitCodes.h"
#include "common/Process.h"
#include "setup/payload/Payload.h"
#include "setup/shell/CommandLineModes.h"
#include "setup/shell/Options.h"
#include "setup/shell/SetupWindow.h"

namespace {

using namespace vantrel;

void ApplyPhotoPackOptions(const PhotoPackOptions& options) {
    PhotoPackSources& sources = ProcessPhotoPackSources();
    sources.localPhotoPackFolder = options.localPhotoPackFolder;
    sources.cacheFolder = options.cacheFolder;
    for (const auto& [id, path] : options.elevatedPhotoPackPaths)
        sources.elevatedPhotoPackPaths[static_cast<std::uint32_t>(id)] = path;
}

// The command-line modes show nothing; the window's way is a box.
void ReportLocalRedirection(const std::wstring& sentence) {
    if (ChooseSetupMode(CommandLineArguments()) == SetupMode::kWindow)
        MessageBoxW(nullptr, sentence.c_str(), L"Vantrel setup", MB_ICONERROR);
}

// Reads the options and runs the one mode the command line asks for.
int RunCommandLine(HINSTANCE instance, int showCommand) {
    const std::vector<std::wstring> arguments = CommandLineArguments();
    try {
        ApplyPhotoPackOptions(ScanPhotoPackOptions(arguments));
    } catch (const Error& error) {
        // No window exists yet and the modes show nothing: the sentence goes to
        // the error stream and the exit code marks the command line as wrong.
        std::fprintf(stderr, "%s\n", error.what());
        return kExitInvalidPhotoPackOption;
    }

    switch (ChooseSetupMode(arguments)) {
        case SetupMode::kInstallElevated:
            return RunInstallElevated(arguments[2]);
        case SetupMode::kVerifyEmbedded:
            return RunVerifyEmbedded(arguments[2]);
        case SetupMode::kVerifyFull:
            return RunVerifyFull(arguments.size() >= 3 ? arguments[2] : std::wstring());
        case SetupMode::kInstallTest:
            return RunInstallTest(arguments[2]);
        case SetupMode::kWindow:
            break;
    }
    return RunSetupWindow(instance, showCommand);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    // First of all, before anything can load a library: the installer runs
    // from a Downloads folder and starts its administrator copy there, where
    // anyone may have left a DLL under a system library's name.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (RefuseLocalRedirection(ReportLocalRedirection))
        return kExitFailure;
    SetProcessDPIAware();
    SYSTEM_INFO system{};
    GetNativeSystemInfo(&system);
    if (system.wProcessorArchitecture != PROCESSOR_ARCHITECTURE_AMD64) {
        MessageBoxW(nullptr, L"This setup requires 64-bit Windows on an Intel/AMD PC.",
                    L"Vantrel setup", MB_ICONERROR);
        return kExitUnsupportedProcessor;
    }
    try {
        return RunCommandLine(instance, showCommand);
    } catch (...) {
        // The modes and the window report their own failures; this is what
        // fails around them, such as memory for the command line itself.
        return kExitFailure;
    }
}
