#include "updater/engine/DownloadFolder.h"

#include "common/Error.h"
#include "common/FileNames.h"
#include "common/FolderSecurity.h"
#include "common/Paths.h"
#include "updater/transaction/FolderGuards.h"
#include "updater/transaction/WorkFolder.h"

namespace vantrel {

namespace {

constexpr char kNotAdministratorsOnly[] =
    "The update's download folder \".vantrel-download\" in the installation folder can be "
    "changed by others than administrators; delete that folder, then retry.";

}  // namespace

std::wstring InstallationDownloadFolder(const std::wstring& installationFolder) {
    return JoinPath(installationFolder, kDownloadFolderName.wide);
}

HeldFolder HoldInstallationDownloadFolder(const std::wstring& installationFolder) {
    // Walked from the installation folder, which the run holds: a link of
    // the folder's name is refused, never followed, and a folder made here
    // inherits the installation folder's security.
    const std::wstring folder = InstallationDownloadFolder(installationFolder);
    bool made = false;
    {
        HeldFolder existing;
        const DWORD found = WalkToFolder(folder, false, existing);
        made = found == ERROR_FILE_NOT_FOUND || found == ERROR_PATH_NOT_FOUND;
    }
    HeldFolder held = CreateAndHoldFolder(folder);
    // One that was already there counts only when nobody else could have
    // put anything into it. One made just now that others may change (the
    // installation folder passes such rights on to new folders) goes again:
    // it holds nothing of the user's.
    if (!OnlyAdministratorsCanChangeFolder(held.Handle(), FolderRole::kTarget)) {
        held = HeldFolder();
        if (made)
            RemoveInstallationDownloadFolder(installationFolder);
        throw Error(kNotAdministratorsOnly);
    }
    return held;
}

void RemoveInstallationDownloadFolder(const std::wstring& installationFolder) noexcept {
    try {
        const HeldFolder installation = HoldRegularFolder(installationFolder);
        RemoveFolderEntry(installation.Handle(), kDownloadFolderName.wide,
                          InstallationDownloadFolder(installationFolder));
    } catch (...) {
        // A cached object still open somewhere, or no folder at all: the
        // update has committed either way.
    }
}

}  // namespace vantrel
