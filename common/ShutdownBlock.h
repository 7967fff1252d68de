// A logoff or shutdown while installed files are being replaced would cut the
// work short without a word. The engines mark that stretch with a
// ReplacingFiles scope, on whatever thread does the work; the program's window
// then refuses the end of the session and names the reason to the system,
// and lets it go once the work has finished or rolled back.
#pragma once

#include <windows.h>

#include <optional>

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

// Posted to the program's window whenever a stretch starts or ends.
inline constexpr UINT WM_REPLACING_FILES = WM_APP + 3;

// The program's window passes every message here first. It is told of the
// stretches from its creation to its destruction (both of which it still
// handles itself: the answer is then empty), refuses the end of the session
// while files are being replaced, and holds the system's shutdown block with
// `reason` for as long as they are, released after.
std::optional<LRESULT> AnswerShutdownBlockMessage(HWND window, UINT message,
                                                  const wchar_t* reason);

}  // namespace vantrel
