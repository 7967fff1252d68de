// Entry point of Vantrel Updater.
#include <windows.h>
#include <shellapi.h>

#include <optional>
#include <string>
#include <vector>

#include "common/ComApartment.h"
#include "common/Text.h"
#include "common/Error.h"
#include "common/MessageLoop.h"
#include "common/UniqueHandle.h"
#include "updater/engine/UpdaterMessages.h"
#include "updater/shell/InstallationDiscovery.h"
#include "updater/shell/SelfRelaunch.h"
#include "updater/shell/UpdateWorker.h"
#include "updater/shell/UpdaterCommandLine.h"
#include "updater/shell/UpdaterWindow.h"

namespace {

using namespace vantrel;

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;

struct StartPlan {
    UpdaterOptions options;
    std::wstring folder;  // the proposal the folder box shows
};

// Discovery reports nothing: every failure there only falls back.
StartPlan ReadStartPlan() {
    int count = 0;
    const UniqueArgv argv(CommandLineToArgvW(GetCommandLineW(), &count));
    std::vector<std::wstring> arguments;
    if (argv)
        arguments.assign(argv.get(), argv.get() + count);
    StartPlan plan{ReadUpdaterCommandLine(arguments), {}};
    plan.folder = plan.options.folder ? *plan.options.folder : DiscoverInstallationFolder();
    return plan;
}

int RunUpdater(HINSTANCE instance, int showCommand, const StartPlan& plan) {
    // From an installation folder the program only hands over to its cached
    // copy, so that its own file there is free to be replaced.
    if (const std::optional<std::wstring> installation = InstallationToLeave(plan.options.folder)) {
        Relaunch(nullptr, *installation);
        return kExitSuccess;
    }
    const ComApartment com;
    const HWND window = CreateUpdaterWindow(instance, plan.folder, showCommand);
    if (plan.options.checkAtStart)
        PostMessageW(window, WM_COMMAND, IDC_CHECK, 0);
    RunMessageLoop(window);
    JoinUpdateWorker();
    return kExitSuccess;
}

void ShowFailure(const char* sentence) {
    MessageBoxW(nullptr, SentenceToWide(sentence, kUpdaterText).c_str(), L"Vantrel updater",
                MB_ICONERROR);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    // Before anything can load a library: an elevated copy must not pick up
    // DLLs planted beside it.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    SetProcessDPIAware();
    try {
        return RunUpdater(instance, showCommand, ReadStartPlan());
    } catch (...) {
        ShowFailure(HandledFailureSentence());
    }
    return kExitFailure;
}
