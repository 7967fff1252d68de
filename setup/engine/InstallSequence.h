// The installation itself: verify the whole payload, write every catalogue
// file and the marker, then (in the user's own process) the per-user steps.
#pragma once

#include <string>

namespace vantrel {

void InstallIntoFolder(const std::wstring& folder, bool perUserSteps, bool desktopShortcut);
// The files and the marker, written by the administrator copy of the
// installer. It trusts nothing of its command line: the folder must pass the
// folder rules and be one that only administrators can change, with every
// folder above it; a folder that does not exist yet is made here, and the
// chain of folders stays held by handle until the marker is written.
void InstallAsAdministrator(const std::wstring& folder);
// Saved data, shortcuts and the installed-app registration.
void CompletePerUserSetup(const std::wstring& folder, bool desktopShortcut);

}  // namespace vantrel
