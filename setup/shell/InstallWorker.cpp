#include "setup/shell/InstallWorker.h"

#include <objbase.h>
#include <shellapi.h>

#include <exception>
#include <vector>

#include "common/CommandLine.h"
#include "common/Crypto.h"
#include "common/Error.h"
#include "common/Simulation.h"
#include "common/FileStatus.h"
#include "common/InstallFolder.h"
#include "common/PostOwned.h"
#include "common/UniqueHandle.h"
#include "common/WorkerThread.h"
#include "common/WriteProbe.h"
#include "setup/download/PhotoPacks.h"
#include "setup/download/StatusReporter.h"
#include "setup/engine/InstallSequence.h"
#include "setup/payload/PayloadVerification.h"

namespace vantrel {

namespace {

constexpr char kComFailed[] = "Cannot initialize Windows installer.";
constexpr char kNoProgramPath[] = "Cannot locate program.";
constexpr char kWorkerNotStarted[] =
    "Cannot start the installation. Close other programs and retry.";
constexpr char kUnexpectedFailure[] = "Installation stopped on an unexpected internal failure.";
constexpr char kAdministratorNeeded[] =
    "Administrator permission is needed to install in this folder. Retry Install and approve "
    "Windows UAC, or "
    "choose your own writable folder.";
constexpr char kElevatedInstallFailed[] =
    "Installation in the protected folder could not finish. Close Vantrel, check disk space and "
    "retry.";
constexpr wchar_t kCompletionText[] =
    L"Vantrel Tessivo Server is installed. Press Open software to start it now, or use its Desktop "
    L"or Start Menu "
    L"shortcut later.";

// Read by the worker, written by the window thread only before the worker
// starts; the thread is joined on the window thread.
HWND installWindow = nullptr;
WorkerThread workerThread;

// The folder that decides whether elevation is needed: the installation folder
// or its nearest ancestor that exists. `unreadable` is set when that one's
// status could not be read for a reason other than its absence.
struct ProbeFolder {
    std::wstring folder;
    bool unreadable = false;
};

ProbeFolder FindProbeFolder(const std::wstring& folder) {
    ProbeFolder probe;
    for (const std::wstring& each : FolderAndAncestors(folder)) {
        probe.folder = each;
        if (GetFileAttributesW(each.c_str()) != INVALID_FILE_ATTRIBUTES) {
            probe.unreadable = false;
            break;
        }
        probe.unreadable = !IsAbsentError(GetLastError());
    }
    return probe;
}

std::wstring OwnProgramPath() {
    std::vector<wchar_t> buffer(32768);
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0)
        throw Error(kNoProgramPath);
    return std::wstring(buffer.data(), length);
}

// Files and marker are written by an administrator copy of this program; the
// photo packs are resolved here first, so that downloads run as the user and
// land in the user's cache, and the copy only receives their paths.
void InstallThroughAdministratorCopy(const std::wstring& folder, bool desktopShortcut) {
    PhotoPackSources& sources = ProcessPhotoPackSources();
    sources.targetFolder = folder;
    VerifyFullPayload();
    CheckInstallationFolder(folder);
    const std::wstring parameters = ElevatedParameters(folder, sources.chosenPhotoPackPaths);
    const std::wstring program = OwnProgramPath();

    SHELLEXECUTEINFOW execute{};
    execute.cbSize = sizeof execute;
    execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    execute.hwnd = installWindow;
    execute.lpVerb = L"runas";
    execute.lpFile = program.c_str();
    execute.lpParameters = parameters.c_str();
    execute.lpDirectory = nullptr;
    execute.nShow = SW_HIDE;
    // A declined UAC prompt is a failed call as well.
    const BOOL started = ShellExecuteExW(&execute);
    UniqueKernelHandle child(execute.hProcess);
    if (!started || !child)
        throw Error(kAdministratorNeeded);

    WaitForSingleObject(child.get(), INFINITE);
    DWORD exitCode = 1;
    if (!GetExitCodeProcess(child.get(), &exitCode))
        exitCode = 1;
    child.reset();
    // The copy cannot say why it failed; nothing per-user is done for a
    // half-written folder.
    if (exitCode != 0)
        throw Error(kElevatedInstallFailed);

    // The same folder text the direct path registers, whatever form the user
    // typed it in.
    CompletePerUserSetup(AbsoluteNormalFolder(folder), desktopShortcut);
}

void RunWorker(const InstallJob& job) {
    auto result = std::make_unique<InstallResult>();
    bool comStarted = false;
    try {
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
            throw Error(kComFailed);
        comStarted = true;
        SetStatusReporter([](const std::wstring& text) {
            PostOwned(installWindow, WM_INSTALL_STATUS, std::make_unique<std::wstring>(text));
        });
        RunInstallation(job.folder, job.desktopShortcut);
        result->success = true;
        result->completionText = kCompletionText;
    } catch (const Error& error) {
        result->errorMessage = SentenceToWide(error.what(), kInstallerCrypto);
    } catch (...) {
        // Anything else would end the process with the window still busy.
        result->errorMessage = SentenceToWide(kUnexpectedFailure, kInstallerCrypto);
    }
    if (comStarted)
        CoUninitialize();
    PostOwned(installWindow, WM_INSTALL_DONE, std::move(result));
}

}  // namespace

void StartInstallWorker(HWND window, std::unique_ptr<InstallJob> job) {
    installWindow = window;
    workerThread.Start([job = std::shared_ptr<InstallJob>(std::move(job))] { RunWorker(*job); },
                       kWorkerNotStarted);
}

void JoinInstallWorker() {
    workerThread.Join();
}

void RunInstallation(const std::wstring& folder, bool desktopShortcut) {
    CheckInstallationFolder(folder);
    const ProbeFolder probe = FindProbeFolder(folder);
    if (!probe.folder.empty() && !probe.unreadable &&
        !SimulationRequested(kSimulateProtectedFolder) && CanWriteWithoutElevation(probe.folder)) {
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
