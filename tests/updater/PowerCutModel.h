// What a power cut could leave on disk, rebuilt from update-crash-runner's
// durability log (DurabilityLog.h) under two models of the file system:
//
//  - kOrderedMetadata: the changes to names (create, rename, link, delete,
//    folder creation and removal) survive as an ordered prefix of the log,
//    forced up to every successful flush or write-through write;
//  - kPerFolder: a folder's names survive only up to that folder's last
//    successful flush, each folder on its own.
//
// In both, a file's data survives up to its last successful flush (every
// write of a write-through file at once); the rest may be the old data, the
// new data or zeros, and each of the three is a state of its own.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace updatertest {

enum class CutModel { kOrderedMetadata, kPerFolder };

struct DurabilityRecord {
    std::string kind;
    std::vector<std::string> fields;  // after the kind
};

struct DurabilityLog {
    std::vector<DurabilityRecord> records;
    std::string data;  // the bytes of the writes
};
// Reads the log kept beside the runner's change log `changeLog`.
DurabilityLog ReadDurabilityLog(const std::wstring& changeLog);

// A folder's content: every folder (relative path, "" left out) and every
// file with its bytes.
struct DiskState {
    std::vector<std::string> folders;
    // Shared: many states hold the same content.
    std::map<std::string, std::shared_ptr<const std::string>> files;
};

struct CutState {
    std::size_t point = 0;  // the records before the cut
    DiskState disk;
    std::vector<std::string> progressBefore;  // the progress reported before the cut
};

// Every distinct state a cut at any point could leave under the model.
// `initial` gives the content of each file the log lists as there before the
// run, by its relative path.
std::vector<CutState> PowerCutStates(const DurabilityLog& log, CutModel model,
                                     const std::map<std::string, std::string>& initial);

// Writes the state into the empty (or missing) folder.
void MakeDiskState(const std::wstring& folder, const DiskState& state);

// The log's own faults, one sentence each: a rename into the folder that is
// not followed by the folder's flush or whose data was not flushed; a change
// to an installed name before the journal is durable; a success reported
// before the journal's deletion is durable; a flush that failed.
std::vector<std::string> DurabilityFaults(const DurabilityLog& log);

}  // namespace updatertest
