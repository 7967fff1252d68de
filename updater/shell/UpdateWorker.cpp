#include "updater/shell/UpdateWorker.h"

#include "common/Error.h"
#include "common/PostOwned.h"
#include "common/Text.h"
#include "common/WorkerThread.h"
#include "updater/transaction/UpdaterMessages.h"
#include "updater/transaction/UpdateProgress.h"

namespace vantrel {

namespace {

constexpr char kWorkerNotStarted[] = "Cannot start the update. Close other programs and retry.";

// Joined on the window thread only.
WorkerThread worker;
// Made on the window thread before the worker starts, so that no failed
// allocation can keep the end of a run from the window; the run only fills
// it in, and the window takes it back after the join.
std::unique_ptr<UpdateRunResult> pendingResult;

}  // namespace

void StartUpdateWorker(HWND window, UpdateSession& session, bool install) {
    auto result = std::make_unique<UpdateRunResult>();
    worker.Start(
        window, WM_UPDATE_FINISHED,
        [window, &session, install, &filled = *result] {
            // A text whose post is refused is dropped: the next one replaces
            // it, and the end of the run still arrives.
            const ProgressCallback status = [window](const std::wstring& text) {
                PostOwned(window, WM_UPDATE_STATUS, std::make_unique<std::wstring>(text));
            };
            RunUpdate(session, install, status, filled);
        },
        kWorkerNotStarted);
    pendingResult = std::move(result);
}

std::unique_ptr<UpdateRunResult> FinishUpdateWorker() {
    std::unique_ptr<UpdateRunResult> result = std::move(pendingResult);
    try {
        worker.Join();
    } catch (...) {
        result->failed = true;
        result->message = SentenceToWide(HandledFailureSentence(), kUpdaterText);
    }
    return result;
}

void JoinUpdateWorker() {
    worker.Join();
}

}  // namespace vantrel
