// Puts a verified update in place as one transaction: the new files are
// staged and verified as a signed release, the previous copy of every file to
// be replaced is backed up under a journal, the files are replaced by
// renames, and the result must verify as the new release before the journal
// is deleted. Any failure on the way rolls the installation back.
#pragma once

#include <string>

#include "common/Signature.h"
#include "updater/transaction/UpdateProgress.h"
#include "updater/rules/UpdateManifest.h"

namespace vantrel {

// `cacheFolder` holds each changed file of the manifest under its digest.
// After it returns the installation holds the manifest's version; after a
// failure it holds the previous files again (or, when the rollback itself
// failed, the journal stays for the next run and the sentence says so).
void InstallUpdate(const std::wstring& installationFolder, const UpdateManifest& manifest,
                   const std::wstring& cacheFolder, const ReleaseKey& key,
                   const ProgressCallback& progress);

}  // namespace vantrel
