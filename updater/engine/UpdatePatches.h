// Update patches: a changed file rebuilt from its installed copy and a small
// patch instead of downloaded whole. Entirely optional: a missing or bad
// patch index, a patch that will not download or apply, or a result of the
// wrong digest each mean the whole file is downloaded as before, and the user
// is told nothing of it.
#pragma once

#include <string>
#include <vector>

#include "updater/engine/ChangePlan.h"
#include "updater/engine/InstalledState.h"
#include "updater/engine/PatchIndex.h"
#include "updater/engine/UpdateDownload.h"
#include "updater/engine/UpdateManifest.h"

namespace vantrel {

// "<edition>/deltas.dat" and "<edition>/deltas.sig" on the update server.
std::string PatchIndexUrlPath();
std::string PatchIndexSignatureUrlPath();

// The verified entries of the server's patch index whose target is a file of
// the plan; empty when the plan is, or when the index is missing, does not
// verify or is malformed.
std::vector<PatchEntry> FetchUsablePatches(const std::wstring& cacheFolder,
                                           const UpdateManifest& manifest, const ChangePlan& plan,
                                           const ObjectDownloader& downloadObject);

// Rebuilds the planned file `name` into the cache under its digest from the
// installed copy and a listed patch. True when the cache holds it verified;
// false after any failure, with nothing of the attempt left behind. Only a
// stop request (thrown by the progress) passes through.
bool RebuildFromPatch(const std::wstring& installationFolder, const std::wstring& cacheFolder,
                      const std::string& name, const UpdateFile& entry,
                      const std::vector<PatchEntry>& patches,
                      const ObjectDownloader& downloadObject, const ProgressCallback& progress);

}  // namespace vantrel
