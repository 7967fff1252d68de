#include "updater/engine/InstalledState.h"

#include <windows.h>

#include "common/Paths.h"
#include "common/Digest.h"
#include "common/Random.h"
#include "common/Signature.h"
#include "common/Text.h"
#include "common/Error.h"
#include "common/InstallFolder.h"
#include "updater/engine/GuardedFiles.h"
#include "updater/engine/UpdaterMessages.h"

namespace vantrel {

namespace {

constexpr char kNotAnInstallation[] =
    "This folder is not an existing Vantrel installation. Install the full setup first.";
constexpr char kCannotReadVersion[] = "Cannot read installed software version.";
constexpr char kInvalidVersion[] = "Invalid installed software version.";
constexpr char kFullSetupNeeded[] =
    "This older software needs a full setup upgrade once before using small updates.";
constexpr char kDowngrade[] = "An older update was rejected. Software downgrades are not allowed.";
constexpr wchar_t kCheckingFile[] = L"Checking installed file: ";

}  // namespace

void CheckInstallation(const std::wstring& folder) {
    CheckRegularFolders(folder);
    const std::string marker = ReadInstallationMarker(folder);
    const bool recognised = marker == kInstallationMarker || (marker == kLegacyInstallationMarker &&
                                                              HasLegacyEditionEvidence(folder));
    if (!recognised)
        throw Error(kNotAnInstallation);
    CheckUpdateFilePath(JoinPath(folder, kMainProgramName.wide), false);
}

std::string ReadInstalledVersion(const std::wstring& folder) {
    CheckInstallation(folder);
    const FileVersion version = ReadFileVersion(JoinPath(folder, kMainProgramName.wide));
    if (version.state == FileVersion::State::Unreadable)
        throw Error(kCannotReadVersion);
    if (version.state == FileVersion::State::Invalid)
        throw Error(kInvalidVersion);
    return std::to_string(version.major) + "." + std::to_string(version.minor);
}

ChangePlan PlanChangedFiles(const std::wstring& installationFolder, const UpdateManifest& manifest,
                            const ProgressCallback& progress) {
    const std::string installed = ReadInstalledVersion(installationFolder);
    if (CompareUpdateVersions(installed, manifest.minimum) < 0)
        throw Error(kFullSetupNeeded);
    if (CompareUpdateVersions(manifest.version, installed) < 0)
        throw Error(kDowngrade);
    ChangePlan plan;
    for (const auto& [name, file] : manifest.files) {
        const std::wstring wideName = Utf8ToWide(name, kUpdaterText);
        progress(kCheckingFile + wideName);
        if (!UpdateFileMatches(JoinPath(installationFolder, wideName), file))
            plan.push_back(name);
    }
    return plan;
}

}  // namespace vantrel
