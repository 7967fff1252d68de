// A logoff or shutdown while installed files are being replaced would cut the
// work short without a word. The engines mark that stretch with a
// ReplacingFiles scope, on whatever thread does the work; the program's window
// then refuses the end of the session and names the reason to the system,
// and lets it go once the work has finished or rolled back.
#pragma once

#include <windows.h>

namespace vantrel {

// Lives while installed files are being replaced. Scopes may nest and come
// from several threads; the stretch ends with the last of them.
class ReplacingFiles {
  public:
    ReplacingFiles();
    ~ReplacingFiles();
    ReplacingFiles(const ReplacingFiles&) = delete;
    ReplacingFiles& operator=(const ReplacingFiles&) = delete;
};

bool FilesBeingReplaced();

// The window that is told, by `message` posted whenever a stretch starts or
// ends, to call FollowReplacements; nullptr stops telling.
void TellWindowOfReplacements(HWND window, UINT message);

// On the window's own thread: holds the system's shutdown block with the
// reason while files are being replaced, and releases it after.
void FollowReplacements(HWND window, const wchar_t* reason);

// The answer to WM_QUERYENDSESSION: FALSE while files are being replaced.
LRESULT AnswerEndOfSession();

}  // namespace vantrel
