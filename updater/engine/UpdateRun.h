// One update run on the updater's worker thread: a check that fetches and
// verifies the current update manifest and reports what would change, or an
// installation of the update that the check found. The run knows no window:
// it hands each status text to the callback its caller binds, and fills in a
// result that its caller reads once it has ended.
#pragma once

#include <atomic>
#include <string>

#include "updater/engine/InstalledState.h"
#include "updater/rules/UpdateManifest.h"
#include "updater/transaction/UpdateProgress.h"

namespace vantrel {

struct UpdateRunResult {
    bool failed = false;           // ended by a failure or a cancellation
    std::wstring message;          // the failure's sentence, when there was memory to say it
    bool install = false;          // an installation run
    bool updateAvailable = false;  // a check found at least one changed file
};

// What an updater process shares between its window and its runs. The window
// sets the folders and clears the cancel flag before it starts a run, and
// touches nothing else while the run lasts; the run only reads the cancel
// flag. The held manifest is replaced by a check run as soon as a manifest
// has been verified, and an installation run installs it.
struct UpdateSession {
    std::wstring installationFolder;
    std::wstring cacheFolder;  // the user's update download cache; the run creates it once checked
    // The run has administrator rights for a folder that administrators alone
    // can change. It then leaves the user's cache alone and keeps its
    // downloads in the installation's own download folder (DownloadFolder.h),
    // emptied once an update has committed.
    bool elevated = false;
    std::atomic<bool> cancelRequested{false};
    UpdateManifest heldManifest;
};

// The body of the worker thread. Each new status text goes to `status`, on
// the run's thread and in order; what `status` throws ends the run like any
// other failure. It fills in the result, which its caller made before the
// run: every failure ends the run and becomes the result's message; nothing
// escapes.
void RunUpdate(UpdateSession& session, bool install, const ProgressCallback& status,
               UpdateRunResult& result) noexcept;

}  // namespace vantrel
