#include "updater/engine/InstalledState.h"

#include <windows.h>

#include "common/Paths.h"
#include "common/Text.h"
#include "common/Error.h"
#include "updater/transaction/GuardedFiles.h"
#include "updater/transaction/Installation.h"
#include "updater/transaction/UpdaterMessages.h"
#include "updater/transaction/UpdateProgress.h"

namespace vantrel {

namespace {

constexpr char kFullSetupNeeded[] =
    "This older software needs a full setup upgrade once before using small updates.";
constexpr char kDowngrade[] = "An older update was rejected. Software downgrades are not allowed.";
constexpr wchar_t kCheckingFile[] = L"Checking installed file: ";

}  // namespace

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
