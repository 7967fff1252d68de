#include "updater/shell/UpdateWorker.h"

#include <memory>

#include "common/WorkerThread.h"

namespace vantrel {

namespace {

constexpr char kWorkerNotStarted[] = "Cannot start the update. Close other programs and retry.";
constexpr wchar_t kNoUpdateRun[] = L"This development build of the updater cannot run updates yet.";

// Joined on the window thread only.
WorkerThread worker;

void RunOperation(const UpdateJob& job) {
    auto result = std::make_unique<UpdateRunResult>();
    result->install = job.install;
    result->message = kNoUpdateRun;
    PostOwned(job.window, WM_UPDATE_FINISHED, std::move(result));
}

}  // namespace

void StartUpdateWorker(const UpdateJob& job) {
    worker.Start([job] { RunOperation(job); }, kWorkerNotStarted);
}

void JoinUpdateWorker() {
    worker.Join();
}

}  // namespace vantrel
