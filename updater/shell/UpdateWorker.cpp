#include "updater/shell/UpdateWorker.h"

#include "common/WorkerThread.h"

namespace vantrel {

namespace {

constexpr char kWorkerNotStarted[] = "Cannot start the update. Close other programs and retry.";

// Joined on the window thread only.
WorkerThread worker;

}  // namespace

void StartUpdateWorker(UpdateSession& session, bool install) {
    worker.Start([&session, install] { RunUpdate(session, install); }, kWorkerNotStarted);
}

void JoinUpdateWorker() {
    worker.Join();
}

}  // namespace vantrel
