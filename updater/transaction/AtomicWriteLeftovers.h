// What atomic writes cut short leave in an installation folder.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// The names of the temporary files that atomic writes of the update's texts
// and of the installation marker leave in the folder when cut short: exactly
// those, since anything else in the folder may be the user's. Recovery
// removes them at every start; the uninstaller removes them with the rest.
std::vector<std::wstring> AtomicWriteLeftovers(const std::wstring& installationFolder);
// The same among the entries of a folder listed through the handle `listing`
// (opened with FILE_LIST_DIRECTORY); `folder` names it in failures.
std::vector<std::wstring> ListAtomicWriteLeftovers(HANDLE listing, const std::wstring& folder);
// Whether a file of that name in the installation folder is such a leftover.
bool IsAtomicWriteLeftover(std::wstring_view name);

}  // namespace vantrel
