// An installation folder may hold the work folder of an update that stopped
// half-way. The installer writes into such a folder only once that update is
// rolled back with the updater's own recovery, or, when recovery cannot run
// (a backup lost or damaged), once every file the update touched is one the
// installation rewrites, one the update added, or the record of an earlier
// update.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// An earlier update's record that the interrupted update replaced, and the
// intact backup that puts it back.
struct RestoredRecord {
    std::wstring backup;
    std::wstring installed;
};

// What is left to do after the installation's files are written: nothing
// when there was no interrupted update or recovery completed it.
struct LeftUpdate {
    bool pending = false;
    // Files the update added with exactly its content: they go, and so does
    // an earlier update's record that cannot come back whole.
    std::vector<std::wstring> addedFiles;
    std::vector<RestoredRecord> restoredRecords;
};

// Called under the installation lock, before the first file is written.
// `rewritten` tells whether the installation writes (or verifies in place) a
// file of that name. When recovery fails and the journal names anything else,
// throws recovery's own Error and the folder is as it was.
LeftUpdate SettleInterruptedUpdate(const std::wstring& folder,
                                   const std::function<bool(std::wstring_view name)>& rewritten);

// After the installation's files are written: the update's added files go,
// the folder must verify as this build's signed release, and only then the
// work folder with its journal goes, so that the next update starts clean.
void FinishLeftUpdate(const std::wstring& folder, const LeftUpdate& left);

}  // namespace vantrel
