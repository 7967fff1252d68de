// What the updater establishes about an installation folder before it
// downloads or touches anything, once the folder is known to be an
// installation of this edition (updater/transaction/Installation.h): which
// files of an update differ.
#pragma once

#include <string>

#include "updater/rules/ChangePlan.h"
#include "updater/rules/UpdateManifest.h"
#include "updater/transaction/UpdateProgress.h"

namespace vantrel {

// The manifest files whose installed copy is missing or differs. Refuses an
// installation older than the manifest's minimum and a manifest older than
// the installation. Reads the disk only.
ChangePlan PlanChangedFiles(const std::wstring& installationFolder, const UpdateManifest& manifest,
                            const ProgressCallback& progress);

}  // namespace vantrel
