// The folders an update run works in, held by handle from the moment they are
// checked. Every guarded file operation reaches its folder through them: the
// walk starts at the nearest folder this process holds (or at the root) and
// opens one name at a time from there, never following a link, so no folder
// swapped for a link after its check can send the work elsewhere.
//
// A process cannot open a second handle to a folder it holds without sharing
// deletion, so every walk starts from the held handle itself: the held
// folders are listed, by their normal path text, for as long as they are held.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "common/UniqueHandle.h"

namespace vantrel {

struct HeldRegistration;

// A folder opened by one walk, with the folders the walk opened above it; held
// for as long as this lives. The folder itself shares reading only, so nobody
// can write it (an empty one cannot become a mount point), rename it or delete
// it; the folders above share writing too but never deletion.
class HeldFolder {
  public:
    HeldFolder();
    ~HeldFolder();
    HeldFolder(HeldFolder&&) noexcept;
    HeldFolder& operator=(HeldFolder&&) noexcept;

    HANDLE Handle() const;
    const std::wstring& Path() const;  // the normal text the folder was walked by

  private:
    friend DWORD WalkToFolder(const std::wstring& folder, bool create, HeldFolder& held);
    std::vector<std::unique_ptr<HeldRegistration>> walked_;  // root side first
    UniqueFile start_;  // the held folder the walk began at, or the root
    std::wstring path_;
};

// Opens the absolute folder from the nearest folder this process holds, one
// name at a time, creating what is missing when asked, and holds it. Returns
// ERROR_SUCCESS or what stopped it: kReparsePointEncountered for a link on the
// way, ERROR_DIRECTORY for a file, ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND for a missing folder, ERROR_BAD_PATHNAME for a path
// that is not absolute.
DWORD WalkToFolder(const std::wstring& folder, bool create, HeldFolder& held);

// Opens the folder only to look at it, from its root, one name at a time;
// sharing everything, it stands in nobody's way and holds nothing.
DWORD LookAtFolder(const std::wstring& folder, UniqueFile& opened);

}  // namespace vantrel
