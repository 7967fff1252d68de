// The updater's one worker thread: it runs one operation ("Check for updates"
// or "Download & install update") off the window thread and reports back only
// by posted messages whose heap payloads the window then owns.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

namespace vantrel {

// lParam is a std::wstring* status text.
inline constexpr UINT WM_UPDATE_STATUS = WM_APP + 1;
// lParam is an UpdateRunResult*; the operation's last message.
inline constexpr UINT WM_UPDATE_FINISHED = WM_APP + 2;

struct UpdateRunResult {
    std::wstring message;          // empty when the run succeeded
    bool install = false;          // the run was "Download & install update"
    bool updateAvailable = false;  // a check found changed files
};

// What one operation works on; the window sets it before the thread exists
// and the worker only reads it.
struct UpdateJob {
    HWND window = nullptr;
    bool install = false;
    std::wstring installationFolder;
    std::wstring downloadCacheFolder;
    const std::atomic<bool>* cancelRequested = nullptr;
};

// Starts the worker, which posts exactly one WM_UPDATE_FINISHED. Throws Error
// when no thread starts.
void StartUpdateWorker(const UpdateJob& job);
// Waits for a started worker that has not been joined yet; otherwise nothing.
void JoinUpdateWorker();

}  // namespace vantrel
