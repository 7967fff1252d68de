// The only code of the updater that talks to the network: one GET request
// into one file for the update manifest, its signature or a file content
// named by its digest, and the filling of the update download cache with
// every planned file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "updater/engine/UpdateServerPaths.h"
#include "updater/rules/UpdateManifest.h"
#include "updater/transaction/UpdateProgress.h"

namespace vantrel {

// True when the user asked to stop.
using CancelQuery = std::function<bool()>;

// One GET request into the destination (truncated only once the server has
// answered 200). Transport failures, 429 and server errors are tried three
// times, 700 ms apart; a request too slow for the progress rule
// (common/UpdateServer.h) is a transport failure. The cancel query and the progress may be empty.
// Returns the SHA-256 of the body, hashed as it arrived.
std::string DownloadUpdateFile(std::string_view urlPath, const std::wstring& destination,
                               std::uint64_t limit, const CancelQuery& cancelled,
                               const ProgressCallback& progress);

// Brings every file of the change plan into the cache folder under its
// digest, verified by size and digest; a file already there is not fetched
// again. With `tryPatches`, a file that the server's patch index lists a
// patch for is first rebuilt from its installed copy (UpdatePatches.h), and
// fetched whole only when that fails. The progress may be empty.
void DownloadChangedFiles(const std::wstring& installationFolder, const std::wstring& cacheFolder,
                          const UpdateManifest& manifest, const ObjectDownloader& downloadObject,
                          const ProgressCallback& progress, bool tryPatches = false);

}  // namespace vantrel
