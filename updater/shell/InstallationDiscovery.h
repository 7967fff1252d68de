// Where the updater starts: the installation folder the user most likely
// wants to update (only a proposal: every operation re-reads and re-checks the
// folder box), and whether this program runs from an installation folder and
// must first move to its cached copy.
#pragma once

#include <optional>
#include <string>

namespace vantrel {

// The default per-user folder unless an installed-app registration names a
// folder that is an installation whose version can be read; empty when the
// local application data folder is unknown. Reports nothing.
std::wstring DiscoverInstallationFolder();

// The folder of this program when it is an installation folder (a marker
// beside the program) and the command line names no other folder: the
// updater must then relaunch from its cached copy for that folder. A folder
// status that cannot be read for a reason other than absence is a
// FileSystemError ("exists" or "equivalent").
std::optional<std::wstring> InstallationToLeave(
    const std::optional<std::wstring>& commandLineFolder);

// True when both paths exist and are one file-system object (same volume and
// file identifier, links followed); FileSystemError "equivalent" otherwise.
bool SameFileObject(const std::wstring& first, const std::wstring& second);

}  // namespace vantrel
