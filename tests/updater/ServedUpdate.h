// The next release published with its signed patches from the build's
// release, and served by the test server the way the update server serves
// it: what the download suites fetch from.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>

#include "tests/updater/UpdaterTestSupport.h"

namespace updatertest {

// Serves the patch index for as long as it lives: the server outlives the
// suite, and the suites that run after it expect whole objects.
class ServedUpdate {
  public:
    // Publishes into `tree` and serves the objects and the patch index; the
    // scenario's changed files come partly by patch, partly whole, or an
    // expectation fails.
    ServedUpdate(const std::wstring& tree, const UpdateScenario& scenario);
    ~ServedUpdate();
    ServedUpdate(const ServedUpdate&) = delete;
    ServedUpdate& operator=(const ServedUpdate&) = delete;

    // The patch object for each changed file that has one, by the digest of
    // the file it rebuilds.
    std::map<std::string, std::string> patchOf;
    std::set<std::string> changed;  // the changed files' digests
    std::string indexPath;          // the patch index and its signature on the server
    std::string indexSignaturePath;
};

// The cache's entries that hold what their name says: a digest.
std::set<std::string> VerifiedCacheObjects(const std::wstring& cache);

}  // namespace updatertest
