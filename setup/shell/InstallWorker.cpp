#include "setup/shell/InstallWorker.h"

#include <exception>
#include <optional>

#include "common/ComApartment.h"
#include "common/CommandLine.h"
#include "common/Error.h"
#include "common/FolderSecurity.h"
#include "common/InstallFolder.h"
#include "common/Paths.h"
#include "common/Process.h"
#include "common/ShutdownBlock.h"
#include "common/Simulation.h"
#include "common/Text.h"
#include "common/PostOwned.h"
#include "common/UniqueHandle.h"
#include "common/WorkerThread.h"
#include "common/WriteProbe.h"
#include "setup/InstallerMessages.h"
#include "setup/download/StatusReporter.h"
#include "setup/engine/InstallSequence.h"
#include "setup/payload/Payload.h"
#include "setup/payload/PayloadVerification.h"

namespace vantrel {

namespace {

constexpr char kComFailed[] = "Cannot initialize Windows installer.";
constexpr char kNoProgramPath[] = "Cannot locate program.";
constexpr char kWorkerNotStarted[] =
    "Cannot start the installation. Close other programs and retry.";
constexpr char kAdministratorNeeded[] =
    "Administrator permission is needed to install in this folder. "
    "Retry Install and approve Windows UAC, or choose your own writable folder.";
constexpr char kElevatedInstallFailed[] =
    "Installation in the protected folder could not finish. "
    "Close Vantrel, check disk space and retry.";
constexpr wchar_t kCompletionText[] =
    L"Vantrel Tessivo Server is installed. "
    L"Press Open software to start it now, or use its Desktop or Start Menu shortcut later.";

// Read by the worker, written by the window thread only before the worker
// starts; the thread is joined on the window thread.
HWND installWindow = nullptr;
ResultWorker<InstallResult> worker;

// Files and marker are written by an administrator copy of this program; the
// photo packs are resolved here first, so that downloads run as the user and
// land in the user's cache, and the copy only receives their paths.
void InstallThroughAdministratorCopy(const std::wstring& folder, bool desktopShortcut) {
    // Before anything is downloaded for it. The copy judges the folder again
    // on its own; this verdict only spares the user a prompt it would refuse.
    if (!HoldAdministratorFolder(AbsoluteNormalFolder(folder)))
        throw Error(kNotAdministratorFolder);
    PhotoPackSources& sources = ProcessPhotoPackSources();
    sources.targetFolder = folder;
    VerifyFullPayload();
    CheckInstallationFolder(folder, kInstallerFolder);
    const std::wstring parameters = ElevatedParameters(folder, sources.chosenPhotoPackPaths);
    // The file this process runs from, held so that nothing can be put
    // under its name for the administrator to start; a declined UAC prompt is
    // a failed start as well.
    std::optional<DWORD> exitCode;
    {
        // The copy shows no window: this one holds off the end of the
        // session while the copy writes the files.
        const ReplacingFiles replacing;
        exitCode =
            RunElevatedAndWait(HoldRunningProgram(kNoProgramPath), parameters, installWindow);
    }
    if (!exitCode)
        throw Error(kAdministratorNeeded);
    // The copy cannot say why it failed; nothing per-user is done for a
    // half-written folder.
    if (*exitCode != 0)
        throw Error(kElevatedInstallFailed);

    // The same folder text the direct path registers, whatever form the user
    // typed it in.
    CompletePerUserSetup(AbsoluteNormalFolder(folder), desktopShortcut);
}

void RunWorker(const InstallJob& job, InstallResult& result) {
    try {
        const ComApartment com;
        if (!com.Initialised())
            throw Error(kComFailed);
        SetStatusReporter([](const std::wstring& text) {
            PostOwned(installWindow, WM_INSTALL_STATUS, std::make_unique<std::wstring>(text));
        });
        RunInstallation(job.folder, job.desktopShortcut);
        result.success = true;
        result.completionText = kCompletionText;
    } catch (...) {
        result.success = false;
        result.errorMessage = SentenceToWide(HandledFailureSentence(), kInstallerText);
    }
}

}  // namespace

void StartInstallWorker(HWND window, std::unique_ptr<InstallJob> job) {
    installWindow = window;
    worker.Start(
        window, WM_INSTALL_DONE,
        [job = std::shared_ptr<InstallJob>(std::move(job))](InstallResult& filled) {
            RunWorker(*job, filled);
        },
        kWorkerNotStarted);
}

std::unique_ptr<InstallResult> FinishInstallWorker() {
    return worker.Finish([](InstallResult& result) {
        // What the worker could not put into words itself.
        result.success = false;
        result.errorMessage = SentenceToWide(HandledFailureSentence(), kInstallerText);
    });
}

void JoinInstallWorker() {
    worker.Join();
}

void RunInstallation(const std::wstring& folder, bool desktopShortcut) {
    CheckInstallationFolder(folder, kInstallerFolder);
    // The folder itself, or where it would be created; a status that cannot
    // be read there counts as protected.
    const NearestFolder probe = FindNearestExistingFolder(folder, OnStatusFailure::kWalkOn);
    if (!probe.path.empty() && !probe.statusFailed &&
        !SimulationRequested(Simulation::kSetupProtectedFolder) &&
        CanWriteWithoutElevation(probe.path)) {
        InstallIntoFolder(folder, true, desktopShortcut);
        return;
    }
    InstallThroughAdministratorCopy(folder, desktopShortcut);
}

std::wstring ElevatedParameters(const std::wstring& folder,
                                const std::map<std::uint32_t, std::wstring>& photoPackPaths) {
    std::wstring parameters = L"--install-elevated " + QuoteArgument(folder);
    for (const auto& [id, path] : photoPackPaths)
        parameters += L" --photo-" + std::to_wstring(id) + L" " + QuoteArgument(path);
    return parameters;
}

}  // namespace vantrel
