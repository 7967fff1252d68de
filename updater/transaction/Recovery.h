// Rolls back an update that was interrupted after its journal was written:
// every listed file gets its previous content back from the backup folder,
// then the update work folder goes.
#pragma once

#include <string>

#include "common/Error.h"
#include "updater/transaction/UpdateProgress.h"

namespace vantrel {

// Recovery restored every file it could, but the folder does not verify as
// the previous signed release: the journal stays. The sentence says so and
// why; a program that would then put a whole release in place can tell this
// case from a refusal before any change.
class UnverifiedRecovery : public Error {
  public:
    using Error::Error;
};

// Validates the whole journal, every backup and every listed file before the
// first file changes, so a damaged journal or backup, or a file that is
// neither the update's nor the previous one, leaves the folder exactly as it
// was. A backup is copied, never moved, and reaches its target by one rename:
// an interrupted recovery can run again any number of times with the same
// end. It reports the previous files restored only once the folder verifies
// as the previous signed release.
void RecoverInterruptedUpdate(const std::wstring& installationFolder,
                              const ProgressCallback& progress);
}  // namespace vantrel
