#include "updater/shell/UpdateWorker.h"

#include <memory>

#include "common/PostOwned.h"
#include "common/WorkerThread.h"

namespace vantrel {

namespace {

constexpr char kWorkerNotStarted[] = "Cannot start the update. Close other programs and retry.";
constexpr wchar_t kNoUpdateRun[] = L"This development build of the updater cannot run updates yet.";

// Joined on the window thread only.
WorkerThread worker;

void RunOperation(const UpdateSession& session, bool install) {
    auto result = std::make_unique<UpdateRunResult>();
    result->install = install;
    result->message = kNoUpdateRun;
    PostOwned(session.window, WM_UPDATE_FINISHED, std::move(result));
}

}  // namespace

void StartUpdateWorker(UpdateSession& session, bool install) {
    worker.Start([&session, install] { RunOperation(session, install); }, kWorkerNotStarted);
}

void JoinUpdateWorker() {
    worker.Join();
}

}  // namespace vantrel
