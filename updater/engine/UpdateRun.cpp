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
#include "updater/engine/ChangePlan.h"
#include "updater/engine/GuardedFiles.h"
#include "updater/engine/InstalledState.h"
#include "updater/engine/Recovery.h"
#include "updater/engine/UpdateDownload.h"
#include "updater/engine/UpdateInstallation.h"
#include "updater/engine/UpdaterMessages.h"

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

void Install(UpdateSession& session, const RunCallables& run) {
    DownloadChangedFiles(session.installationFolder, session.cacheFolder, session.heldManifest,
                         run.downloadObject, run.cancellingProgress, true);
    if (session.cancelRequested)
        throw Error(kUpdateCancelled);
    // From here on a stop request waits for the installation to finish: it
    // either completes or rolls itself back.
    {
        const ReplacingFiles replacing;
        InstallUpdate(session.installationFolder, session.heldManifest, session.cacheFolder,
                      BuiltInReleaseKey(kUpdaterSignature), run.plainProgress);
    }
    run.plainProgress(L"Update complete (v" + Wide(session.heldManifest.version) +
                      L"). Click Open software.");
}

// Returns whether an update is available.
bool Check(UpdateSession& session, const RunCallables& run) {
    run.plainProgress(L"Checking official signed update at " + std::wstring(settings::kUpdateHost) +
                      L"...");
    const std::wstring manifestPath = JoinPath(session.cacheFolder, kLatestManifestName);
    const std::wstring signaturePath = JoinPath(session.cacheFolder, kLatestSignatureName);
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
        // written into it, also by an elevated updater, so it must be the
        // user's folder and no link to anywhere else.
        const HeldFolder heldCache = CreateAndHoldFolder(session.cacheFolder);
        {
            // Files are restored only where an update was interrupted.
            std::optional<ReplacingFiles> restoring;
            if (PathExists(UpdateWorkFolder(session.installationFolder)))
                restoring.emplace();
            RecoverInterruptedUpdate(session.installationFolder, run.plainProgress);
        }
        if (install)
            Install(session, run);
        else
            result.updateAvailable = Check(session, run);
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
