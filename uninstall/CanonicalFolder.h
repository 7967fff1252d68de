// The one form in which the uninstaller names the folder it removes.
#pragma once

#include <string>

namespace vantrel {

// The folder as the file system stores it: absolute, the longest existing
// part replaced by its final path (links followed, on-disk letter case), the
// rest appended, "." and ".." resolved, no trailing separator.
std::wstring CanonicalFolder(const std::wstring& folder);

}  // namespace vantrel
