// The updater's one worker thread: it runs one operation ("Check for updates"
// or "Download & install update") off the window thread and reports back only
// by posting the update run's status texts, whose heap payloads the window
// then owns, and by one end message.
#pragma once

#include <windows.h>

#include <memory>

#include "updater/engine/UpdateRun.h"

namespace vantrel {

// Posted to the updater window with wParam 0 for each status text of the run.
// The lParam is a heap object that passes to the window with the post; the
// window deletes it. lParam: std::wstring*, the new status text.
inline constexpr UINT WM_UPDATE_STATUS = WM_APP + 1;
// Posted to the updater window when the worker has ended, however it ended;
// wParam and lParam are 0. The run's result is taken with FinishUpdateWorker.
inline constexpr UINT WM_UPDATE_FINISHED = WM_APP + 2;

// Starts the worker on the session the window has prepared; the run's status
// texts and its end are posted to the window. Throws Error when no thread
// starts.
void StartUpdateWorker(HWND window, UpdateSession& session, bool install);
// For WM_UPDATE_FINISHED: joins the worker and returns how its run went.
std::unique_ptr<UpdateRunResult> FinishUpdateWorker();
// Waits for a started worker that has not been joined yet; otherwise nothing.
// Throws again what escaped the worker.
void JoinUpdateWorker();

}  // namespace vantrel
