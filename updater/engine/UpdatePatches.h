// Update patches: a changed file rebuilt from its installed copy and a small
// patch instead of downloaded whole. Entirely optional: a missing or bad
// patch index, a patch that will not download or apply, or a result of the
// wrong digest each mean the whole file is downloaded as before, and the user
// is told nothing of it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "updater/rules/ChangePlan.h"
#include "updater/rules/PatchIndex.h"
#include "updater/engine/UpdateServerPaths.h"
#include "updater/rules/UpdateManifest.h"
#include "updater/transaction/UpdateProgress.h"

namespace vantrel {

// The patches of one download of changed files. The index is fetched when
// the first file that is not in the cache yet asks for a patch.
class UpdatePatches {
  public:
    UpdatePatches(const std::wstring& installationFolder, const std::wstring& cacheFolder,
                  const UpdateManifest& manifest, const ChangePlan& plan,
                  const ObjectDownloader& downloadObject, const ProgressCallback& progress);

    // Rebuilds the planned file `name` into the cache under its digest from
    // the installed copy and a listed patch. True when the cache holds it
    // verified; false after any failure, with nothing of the attempt left
    // behind. Only a stop request (thrown by the progress) passes through.
    bool Rebuild(const std::string& name, const UpdateFile& entry);

  private:
    const std::wstring& installationFolder_;
    const std::wstring& cacheFolder_;
    const UpdateManifest& manifest_;
    const ChangePlan& plan_;
    const ObjectDownloader& downloadObject_;
    const ProgressCallback& progress_;
    std::optional<std::vector<PatchEntry>> usable_;
};

}  // namespace vantrel
