#include "updater/engine/UpdateRun.h"

#include <optional>

#include "BuildSettings.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/Signature.h"
#include "common/FileContents.h"
#include "common/Error.h"
#include "common/InstallationLock.h"
#include "common/ShutdownBlock.h"
#include "updater/rules/ChangePlan.h"
#include "updater/engine/DownloadFolder.h"
#include "updater/engine/InstalledState.h"
#include "updater/transaction/Recovery.h"
#include "updater/engine/UpdateDownload.h"
#include "updater/engine/UpdateInstallation.h"
#include "updater/transaction/UpdaterMessages.h"
#include "updater/transaction/FolderGuards.h"
#include "updater/transaction/UpdateProgress.h"
#include "updater/transaction/WorkFolder.h"

namespace vantrel {

namespace {

// Long enough for a check that was just clicked to end, short enough that a
// second window does not seem to hang.
constexpr InstallationLockRules kUpdateLock{
    5000,
    "Another Vantrel updater is working on this folder. Wait until it has finished, then try "
    "again."};

std::wstring Wide(std::string_view text) {
    return Utf8ToWide(text, kUpdaterText);
}

// The sentence of the failure being handled; called inside a catch block.
std::wstring FailureText() {
    return SentenceToWide(HandledFailureSentence(), kUpdaterText);
}

// The callables through which the engine reaches its caller and the user.
struct RunCallables {
    RunCallables(UpdateSession& session, const ProgressCallback& status)
        : plainProgress(status),
          cancellingProgress([&session, this](const std::wstring& text) {
              if (session.cancelRequested)
                  throw Error(kUpdateCancelled);
              plainProgress(text);
          }),
          cancelQuery([&session] { return session.cancelRequested.load(); }),
          downloadObject([this](const std::string& path, const std::wstring& destination,
                                std::uint64_t limit) {
              return DownloadUpdateFile(path, destination, limit, cancelQuery, plainProgress);
          }) {}
    RunCallables(const RunCallables&) = delete;
    RunCallables& operator=(const RunCallables&) = delete;

    const ProgressCallback& plainProgress;
    ProgressCallback cancellingProgress;
    CancelQuery cancelQuery;
    ObjectDownloader downloadObject;
};

std::wstring OfferText(const UpdateManifest& manifest, const ChangePlan& plan) {
    const PlanFigures figures = FiguresOf(plan, manifest);
    return L"v" + Wide(manifest.version) + L" available. Only " +
           std::to_wstring(figures.changedFiles) + L" changed files: " +
           std::to_wstring(figures.downloadMegabytes) +
           L" MB. Click Download & install update. Unchanged AI models will be reused.";
}

// The download cache of the run, held for as long as it lasts.
struct RunCache {
    std::wstring folder;
    std::optional<HeldFolder> held;
};

void Install(UpdateSession& session, RunCache& cache, const RunCallables& run) {
    DownloadChangedFiles(session.installationFolder, cache.folder, session.heldManifest,
                         run.downloadObject, run.cancellingProgress, true);
    if (session.cancelRequested)
        throw Error(kUpdateCancelled);
    // From here on a stop request waits for the installation to finish: it
    // either completes or rolls itself back.
    {
        const ReplacingFiles replacing;
        InstallUpdate(session.installationFolder, session.heldManifest, cache.folder,
                      BuiltInReleaseKey(kUpdaterSignature), run.plainProgress);
    }
    // Committed: the cached objects are installed, and the installation
    // folder keeps no copies of them. The user's cache keeps its objects,
    // as it always has, for the user's next run.
    if (session.elevated) {
        cache.held.reset();
        RemoveInstallationDownloadFolder(session.installationFolder);
    }
    run.plainProgress(L"Update complete (v" + Wide(session.heldManifest.version) +
                      L"). Click Open software.");
}

// Returns whether an update is available.
bool Check(UpdateSession& session, const std::wstring& cacheFolder, const RunCallables& run) {
    run.plainProgress(L"Checking official signed update at " + std::wstring(settings::kUpdateHost) +
                      L"...");
    const std::wstring manifestPath = JoinPath(cacheFolder, kLatestManifestName.wide);
    const std::wstring signaturePath = JoinPath(cacheFolder, kLatestSignatureName.wide);
    DownloadUpdateFile(LatestManifestUrlPath(), manifestPath, kMaxUpdateManifestSize,
                       run.cancelQuery, run.plainProgress);
    DownloadUpdateFile(LatestSignatureUrlPath(), signaturePath, kLatestSignatureLimit,
                       run.cancelQuery, run.plainProgress);
    const std::string signature = ReadWholeFile(signaturePath, kLatestSignatureLimit);
    const std::string text = ReadWholeFile(manifestPath, kMaxUpdateManifestSize);
    session.heldManifest =
        ParseUpdateManifest(text, signature, BuiltInReleaseKey(kUpdaterSignature));

    const ChangePlan plan =
        PlanChangedFiles(session.installationFolder, session.heldManifest, run.cancellingProgress);
    if (plan.empty()) {
        run.plainProgress(L"Your software is up to date (v" + Wide(session.heldManifest.version) +
                          L").");
        return false;
    }
    run.plainProgress(OfferText(session.heldManifest, plan));
    return true;
}

}  // namespace

void RunUpdate(UpdateSession& session, bool install, const ProgressCallback& status,
               UpdateRunResult& result) noexcept {
    result.install = install;
    try {
        const RunCallables run(session, status);
        // Held until the run ends, from before recovery, which may restore files.
        const HeldFolder installation = HoldRegularFolder(session.installationFolder);
        const InstallationLock lock = LockInstallation(installation.Handle(), kUpdateLock);
        // Held for the whole run: the manifest pair and every download are
        // written into it, so it must be no link to anywhere else. With
        // administrator rights it is the installation's own, which nobody
        // but the administrators can change.
        RunCache cache;
        if (session.elevated) {
            cache.folder = InstallationDownloadFolder(session.installationFolder);
            cache.held = HoldInstallationDownloadFolder(session.installationFolder);
        } else {
            cache.folder = session.cacheFolder;
            cache.held = CreateAndHoldFolder(session.cacheFolder);
        }
        {
            // Files are restored only where an update was interrupted.
            std::optional<ReplacingFiles> restoring;
            if (PathExists(UpdateWorkFolder(session.installationFolder)))
                restoring.emplace();
            RecoverInterruptedUpdate(session.installationFolder, run.plainProgress);
        }
        if (install)
            Install(session, cache, run);
        else
            result.updateAvailable = Check(session, cache.folder, run);
    } catch (...) {
        result.failed = true;
        result.updateAvailable = false;
        try {
            result.message = FailureText();
        } catch (...) {
            // No memory even for the sentence: the flag still says how it ended.
        }
    }
}

}  // namespace vantrel
