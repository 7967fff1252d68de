// The download cache of an elevated update run. A run with administrator
// rights never writes or deletes in the user's own cache, which the user (or
// anything running as the user) can fill with links and planted names; it
// keeps its downloads in a folder of the installation folder instead, which
// it makes itself and accepts only when administrators alone can change it.
#pragma once

#include <string>

#include "updater/transaction/HeldFolders.h"

namespace vantrel {

// ".vantrel-download" directly inside the installation folder.
std::wstring InstallationDownloadFolder(const std::wstring& installationFolder);

// Makes the installation's download folder, or opens the one there, through
// the held installation folder and never through a link, holds it, and
// judges it by its handle. Error with a sentence when the name is a link or
// a file, or when anyone but the administrators can change the folder.
HeldFolder HoldInstallationDownloadFolder(const std::wstring& installationFolder);

// Once an update has committed nothing in the folder is needed any more: it
// goes with everything in it. Whatever cannot go stays, quietly, for the
// next committed update or the uninstaller.
void RemoveInstallationDownloadFolder(const std::wstring& installationFolder) noexcept;

}  // namespace vantrel
