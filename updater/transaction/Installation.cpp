/*
 * Both functions refuse by throwing, and reading the version runs the whole installation check
 * first, so a folder that fails it never yields a version.
 */
#include "updater/transaction/Installation.h"

#include <windows.h>

#include "common/Error.h"
#include "common/FileNames.h"
#include "common/InstallFolder.h"
#include "common/Paths.h"
#include "updater/transaction/FolderGuards.h"
#include "updater/transaction/GuardedFiles.h"

namespace vantrel {

namespace {

constexpr char kNotAnInstallation[] =
    "This folder is not an existing Vantrel installation. Install the full setup first.";
constexpr char kCannotReadVersion[] = "Cannot read installed software version.";
constexpr char kInvalidVersion[] = "Invalid installed software version.";

}  // namespace

void CheckInstallation(const std::wstring& folder) {
    CheckRegularFolders(folder);
    const std::string marker = ReadInstallationMarker(folder);
    // The legacy marker alone is not enough, and its evidence is looked for only when the current
    // marker did not match.
    const bool recognised = marker == kInstallationMarker || (marker == kLegacyInstallationMarker &&
                                                              HasLegacyEditionEvidence(folder));
    if (!recognised)
        throw Error(kNotAnInstallation);
    // With false a missing program fails here instead of returning false, so the result can be
    // ignored.
    CheckUpdateFilePath(JoinPath(folder, kMainProgramName.wide), false);
}

std::string ReadInstalledVersion(const std::wstring& folder) {
    CheckInstallation(folder);
    const FileVersion version = ReadFileVersion(JoinPath(folder, kMainProgramName.wide));
    if (version.state == FileVersion::State::kUnreadable)
        throw Error(kCannotReadVersion);
    if (version.state == FileVersion::State::kInvalid)
        throw Error(kInvalidVersion);
    // Numbers are joined without padding: major 7 and minor 5 give "7.5", not "7.05".
    return std::to_string(version.major) + "." + std::to_string(version.minor);
}

}  // namespace vantrel
