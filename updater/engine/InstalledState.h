// What the updater establishes about an installation folder before it
// downloads or touches anything: that it is an installation of this edition,
// which version is installed, and which files of an update differ.
#pragma once

#include <functional>
#include <string>

#include "updater/engine/ChangePlan.h"
#include "updater/engine/UpdateManifest.h"

namespace vantrel {

// Receives one status text; a failure it throws ends the operation with that
// failure (this is how a stop request of the user arrives).
using ProgressCallback = std::function<void(const std::wstring& status)>;

// Returns when the folder is an installation of this edition, by its marker
// or, for a 5.2 installation, by further evidence; its main program must be a
// regular file.
void CheckInstallation(const std::wstring& folder);
// The main program's file version as major.minor ("7.80").
std::string ReadInstalledVersion(const std::wstring& folder);
// The manifest files whose installed copy is missing or differs. Refuses an
// installation older than the manifest's minimum and a manifest older than
// the installation. Reads the disk only.
ChangePlan PlanChangedFiles(const std::wstring& installationFolder, const UpdateManifest& manifest,
                            const ProgressCallback& progress);

}  // namespace vantrel
