// Entry point of Vantrel Updater.
#include <windows.h>

#include <optional>
#include <string>

#include "common/ComApartment.h"
#include "common/Error.h"
#include "common/ExitCodes.h"
#include "common/MessageLoop.h"
#include "common/Process.h"
#include "common/Text.h"
#include "updater/transaction/UpdaterMessages.h"
#include "updater/shell/InstallationDiscovery.h"
#include "updater/shell/SelfRelaunch.h"
#include "updater/shell/UpdateWorker.h"
#include "updater/shell/UpdaterCommandLine.h"
#include "updater/shell/UpdaterWindow.h"

namespace {

using namespace vantrel;

struct StartPlan {
    UpdaterOptions options;
    std::wstring folder;  // the proposal the folder box shows
};

// Discovery reports nothing: every failure there only falls back.
StartPlan ReadStartPlan() {
    StartPlan plan{ReadUpdaterCommandLine(CommandLineArguments()), {}};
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
        PostMessageW(window, WM_COMMAND, kCheckButton, 0);
    RunMessageLoop(window);
    JoinUpdateWorker();
    return kExitSuccess;
}

void ShowFailure(const char* sentence) {
    MessageBoxW(nullptr, SentenceToWide(sentence, kUpdaterText).c_str(), kUpdaterCaption,
                MB_ICONERROR);
}

void ShowLocalRedirection(const std::wstring& sentence) {
    MessageBoxW(nullptr, sentence.c_str(), kUpdaterCaption, MB_ICONERROR);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    // Before anything can load a library: an elevated copy must not pick up
    // DLLs planted beside it.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (RefuseLocalRedirection(ShowLocalRedirection))
        return kExitFailure;
    SetProcessDPIAware();
    try {
        return RunUpdater(instance, showCommand, ReadStartPlan());
    } catch (...) {
        ShowFailure(HandledFailureSentence());
    }
    return kExitFailure;
}
