// The installation worker: runs one installation off the window thread,
// elevating through a second copy of the installer when the user cannot write
// where the folder is and only administrators can change it, and tells the
// window how it went by posted messages.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace vantrel {

// Posted to the main window. WM_INSTALL_DONE carries nothing (lParam 0): the
// run's result is taken with FinishInstallWorker. The lParam of
// WM_INSTALL_STATUS is a heap object that belongs to the window once the post
// succeeds.
inline constexpr UINT WM_INSTALL_DONE = WM_APP + 1;
inline constexpr UINT WM_INSTALL_STATUS = WM_APP + 2;  // std::wstring*

struct InstallJob {
    std::wstring folder;  // as entered, white space trimmed
    bool desktopShortcut = false;
};

struct InstallResult {
    std::wstring errorMessage;  // empty on success
    std::wstring completionText;
    bool success = false;
};

// Starts the one worker thread, which owns the job from then on. However
// the installation ends, WM_INSTALL_DONE then reaches the window. Throws Error
// if no thread starts.
void StartInstallWorker(HWND window, std::unique_ptr<InstallJob> job);
// For WM_INSTALL_DONE: joins the worker and returns how its installation went.
std::unique_ptr<InstallResult> FinishInstallWorker();
// Waits for a started worker that has not been joined yet; otherwise nothing.
// Throws again what escaped the worker.
void JoinInstallWorker();

// The worker's whole installation, for a folder that has not been checked yet.
void RunInstallation(const std::wstring& folder, bool desktopShortcut);

// The command line of the administrator copy: the folder and one --photo-N
// option per pack, quoted so that the copy's argument splitting returns each
// text unchanged.
std::wstring ElevatedParameters(const std::wstring& folder,
                                const std::map<std::uint32_t, std::wstring>& photoPackPaths);

}  // namespace vantrel
