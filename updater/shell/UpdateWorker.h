// The updater's one worker thread: it runs one operation ("Check for updates"
// or "Download & install update") off the window thread and reports back only
// by the messages of the update run, whose heap payloads the window then owns.
#pragma once

#include "updater/engine/UpdateRun.h"

namespace vantrel {

// Starts the worker on the session the window has prepared; it posts exactly
// one WM_UPDATE_FINISHED. Throws Error when no thread starts.
void StartUpdateWorker(UpdateSession& session, bool install);
// Waits for a started worker that has not been joined yet; otherwise nothing.
void JoinUpdateWorker();

}  // namespace vantrel
