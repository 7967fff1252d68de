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

ResultWorker<UpdateRunResult> worker;

}  // namespace

void StartUpdateWorker(HWND window, UpdateSession& session, bool install) {
    worker.Start(
        window, WM_UPDATE_FINISHED,
        [window, &session, install](UpdateRunResult& filled) {
            // A text whose post is refused is dropped: the next one replaces
            // it, and the end of the run still arrives.
            const ProgressCallback status = [window](const std::wstring& text) {
                PostOwned(window, WM_UPDATE_STATUS, std::make_unique<std::wstring>(text));
            };
            RunUpdate(session, install, status, filled);
        },
        kWorkerNotStarted);
}

std::unique_ptr<UpdateRunResult> FinishUpdateWorker() {
    return worker.Finish([](UpdateRunResult& result) {
        result.failed = true;
        result.message = SentenceToWide(HandledFailureSentence(), kUpdaterText);
    });
}

void JoinUpdateWorker() {
    worker.Join();
}

}  // namespace vantrel
