/*
 * Replays a log of an update's file operations to work out what the disk could hold if power
 * failed after any record. ReadDurabilityLog parses the log, and Replay turns its records into
 * starting names and a list of name changes. PowerCutStates walks the records, keeps the name
 * changes that a flush has forced and combines them with new, zeroed or old file data;
 * MakeDiskState writes one such result to a real folder. DurabilityFaults uses the same replay
 * differently: it looks for steps in the log that come before the flush they depend on.
 */
#include "tests/updater/PowerCutModel.h"

#include <windows.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <utility>

#include "common/Text.h"
#include "tests/support/TestSupport.h"
#include "tests/updater/DurabilityLog.h"

namespace updatertest {

namespace {

constexpr char kWorkFolder[] = ".vantrel-update";
constexpr char kJournal[] = ".vantrel-update\\journal.dat";
constexpr char kInstalled[] = "Update installed";
constexpr char kRestored[] = "Previous software files restored";

// Folds ASCII letters only, leaving the other bytes of a UTF-8 name alone. Names are compared and
// keyed through this, so every key must pass through it.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

// The top folder is the empty string: "app.exe" gives "", and ".vantrel-update\journal.dat" gives
// ".vantrel-update".
std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.rfind('\\');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}
std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsNameChange(const std::string& kind) {
    return kind == "create" || kind == "mkdir" || kind == "rename" || kind == "link" ||
           kind == "delete";
}
// The second field of a flush record is its error code. A flush that failed must force nothing.
bool Succeeded(const DurabilityRecord& record) {
    return (record.kind == "flush" || record.kind == "flushdir") && record.fields.at(1) == "0";
}

struct Entry {
    std::string name;  // as it was made
    bool folder = false;
    // Links the name to its FileData, so data follows a file through renames and is shared by its
    // links. Empty for a folder.
    std::string id;
};
// Each folder's entries by lower-case name, by the folder's lower-case path.
using Names = std::map<std::string, std::map<std::string, Entry>>;

// One change to names, resolved against the log's own order: what it adds
// where, and what it takes away where.
struct NameChange {
    std::size_t at = 0;
    std::optional<std::pair<std::string, Entry>> added;          // folder and entry
    std::optional<std::pair<std::string, std::string>> removed;  // folder and lower name
};

// A file's data now and as far as it is on disk, each with the number of
// changes that made it, which tells states apart without comparing bytes.
struct FileData {
    std::shared_ptr<const std::string> now = std::make_shared<const std::string>();
    // Starts as the same string as now, with equal versions, so a new file counts as empty with
    // nothing left to flush.
    std::shared_ptr<const std::string> durable = now;
    unsigned nowVersion = 0;
    unsigned durableVersion = 0;
    bool writeThrough = false;
};

// Applies one record to the data of the files.
void ApplyData(const DurabilityLog& log, const DurabilityRecord& record,
               std::map<std::string, FileData>& files) {
    const auto& f = record.fields;
    if (record.kind == "create") {
        files[f.at(0)] = FileData{};
        files[f.at(0)].writeThrough = f.at(2) == "1";
        return;
    }
    if (record.kind == "flush" && f.at(1) == "0") {
        FileData& file = files[f.at(0)];
        file.durable = file.now;
        file.durableVersion = file.nowVersion;
        return;
    }
    if (record.kind != "write" && record.kind != "setend")
        return;
    FileData& file = files[f.at(0)];
    // Works on a copy, because the old string may still be the durable one or belong to a state
    // already returned.
    std::string content = *file.now;
    if (record.kind == "setend") {
        content.resize(std::stoull(f.at(1)), '\0');
    } else {
        const std::uint64_t offset = std::stoull(f.at(1));
        const std::string_view bytes =
            std::string_view(log.data).substr(std::stoull(f.at(3)), std::stoull(f.at(2)));
        // A write past the end fills the gap with zeros: 2 bytes at offset 6 of a 4-byte file make
        // it 8 long, with bytes 4 and 5 zero.
        if (content.size() < offset + bytes.size())
            content.resize(offset + bytes.size(), '\0');
        std::copy(bytes.begin(), bytes.end(),
                  content.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    file.now = std::make_shared<const std::string>(std::move(content));
    ++file.nowVersion;
    // A write-through file has no unflushed data, so both versions move together here.
    if (file.writeThrough) {
        file.durable = file.now;
        file.durableVersion = file.nowVersion;
    }
}

// Walks the log once: the initial names, every name change resolved to the
// file it concerns, and the data of every file after each record.
class Replay {
  public:
    Replay(const DurabilityLog& log, const std::map<std::string, std::string>& initial)
        : log_(log) {
        // Collects all the starting names before any change is resolved, since a rename looks up
        // the entry it moves.
        for (std::size_t i = 0; i < log.records.size(); ++i) {
            const DurabilityRecord& record = log.records[i];
            const auto& f = record.fields;
            if (record.kind == "file") {
                Add(initialNames_, f.at(1), {NameOf(f.at(1)), false, f.at(0)});
                // The caller must key the initial contents by lower-case path; a file not found
                // there starts empty. Versions stay 0, so this data counts as on disk.
                const auto content = initial.find(Lower(f.at(1)));
                FileData& file = files_[f.at(0)];
                file.now = file.durable = std::make_shared<const std::string>(
                    content != initial.end() ? content->second : std::string());
            } else if (record.kind == "folder") {
                Add(initialNames_, f.at(0), {NameOf(f.at(0)), true, {}});
            }
        }
        names_ = initialNames_;
        for (std::size_t i = 0; i < log.records.size(); ++i)
            Resolve(i);
    }

    const std::vector<NameChange>& Changes() const { return changes_; }
    const Names& InitialNames() const { return initialNames_; }

    // The data of each file before the first record.
    const std::map<std::string, FileData>& InitialData() const { return files_; }

  private:
    static void Add(Names& names, const std::string& path, Entry entry) {
        names[Lower(ParentOf(path))][Lower(NameOf(path))] = std::move(entry);
    }

    // Resolves against names_, where every earlier change has taken effect whether or not it was
    // flushed. The stored change is then complete in itself and can be applied later to names
    // where only some changes survived.
    void Resolve(std::size_t i) {
        const DurabilityRecord& record = log_.records[i];
        if (!IsNameChange(record.kind))
            return;
        const auto& f = record.fields;
        NameChange change{i, {}, {}};
        const auto entryAt = [this](const std::string& path) -> std::optional<Entry> {
            const auto folder = names_.find(Lower(ParentOf(path)));
            if (folder == names_.end())
                return std::nullopt;
            const auto entry = folder->second.find(Lower(NameOf(path)));
            return entry == folder->second.end() ? std::nullopt : std::optional(entry->second);
        };
        if (record.kind == "create") {
            change.added = {Lower(ParentOf(f.at(1))), {NameOf(f.at(1)), false, f.at(0)}};
        } else if (record.kind == "mkdir") {
            change.added = {Lower(ParentOf(f.at(0))), {NameOf(f.at(0)), true, {}}};
        } else if (record.kind == "link") {
            change.added = {Lower(ParentOf(f.at(1))), {NameOf(f.at(1)), false, f.at(0)}};
        } else if (record.kind == "rename") {
            std::optional<Entry> moved = entryAt(f.at(1));
            // The entry found at the old name keeps its folder flag and id. If there is none, the
            // record's id stands for a plain file.
            Entry entry = moved.value_or(Entry{{}, false, f.at(0)});
            entry.name = NameOf(f.at(2));
            change.removed = {Lower(ParentOf(f.at(1))), Lower(NameOf(f.at(1)))};
            change.added = {Lower(ParentOf(f.at(2))), entry};
        } else {
            change.removed = {Lower(ParentOf(f.at(0))), Lower(NameOf(f.at(0)))};
        }
        Apply(names_, change);
        changes_.push_back(std::move(change));
    }

  public:
    // Applies the parts of the change whose folder `survives`.
    static void Apply(Names& names, const NameChange& change,
                      const std::function<bool(const std::string& folder)>& survives = nullptr) {
        // Removal comes before addition, so a rename that only changes case, "App.exe" to
        // "app.exe", does not erase its own new entry. Each half is tested against its own folder:
        // when a file moves between folders and only the target's change survives, it shows under
        // both names; when only the source's does, under neither.
        if (change.removed && (!survives || survives(change.removed->first)))
            names[change.removed->first].erase(change.removed->second);
        if (change.added && (!survives || survives(change.added->first)))
            names[change.added->first][Lower(change.added->second.name)] = change.added->second;
    }

  private:
    const DurabilityLog& log_;
    Names initialNames_;
    Names names_;
    std::vector<NameChange> changes_;
    std::map<std::string, FileData> files_;
};

enum class Variant { kNew, kZeros, kOld };

// The state of the names with the chosen data, and a signature that is the
// same for two states exactly when they hold the same content.
DiskState Materialize(const Names& names, const std::map<std::string, FileData>& files,
                      Variant variant, std::string& signature) {
    DiskState state;
    signature.clear();
    // Starts at the top folder and goes down only through folder entries, so names inside a folder
    // whose own creation was lost never appear. A folder is listed before what it holds, an order
    // MakeDiskState needs.
    std::function<void(const std::string&, const std::string&)> walk =
        [&](const std::string& key, const std::string& path) {
            const auto folder = names.find(key);
            if (folder == names.end())
                return;
            for (const auto& [lower, entry] : folder->second) {
                const std::string below = path.empty() ? entry.name : path + "\\" + entry.name;
                signature += below + '\0';
                if (entry.folder) {
                    state.folders.push_back(below);
                    walk(key.empty() ? lower : key + "\\" + lower, below);
                    continue;
                }
                const auto file = files.find(entry.id);
                const FileData data = file != files.end() ? file->second : FileData{};
                signature += entry.id + '\0';
                // The variant matters only for a file with unflushed changes. With version 3 in
                // memory and 2 on disk, kOld gives version 2 and signs "d2", kNew gives version 3
                // and signs "n3", and kZeros gives as many zero bytes as version 3 has and signs
                // "z" with that size.
                if (data.nowVersion == data.durableVersion || variant == Variant::kOld) {
                    state.files[below] = data.durable;
                    signature += 'd';
                    signature += std::to_string(data.durableVersion);
                } else if (variant == Variant::kNew) {
                    state.files[below] = data.now;
                    signature += 'n';
                    signature += std::to_string(data.nowVersion);
                } else {
                    state.files[below] =
                        std::make_shared<const std::string>(data.now->size(), '\0');
                    signature += 'z';
                    signature += std::to_string(data.now->size());
                }
                signature += '\0';
            }
        };
    walk("", "");
    return state;
}

}  // namespace

DurabilityLog ReadDurabilityLog(const std::wstring& changeLog) {
    DurabilityLog log;
    const std::string text = vantreltest::ReadBytes(changeLog + kDurabilityLogSuffix);
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        DurabilityRecord record;
        // The first piece of a line becomes the kind and the rest its fields: "flush", "3", "0"
        // gives kind "flush" with two fields. Running up to and including the line's end keeps an
        // empty last field, and the minimum stops a search from reaching a tab in the next line.
        for (std::size_t field = start; field <= end;) {
            const std::size_t tab = std::min(text.find('\t', field), end);
            (record.kind.empty() ? record.kind : record.fields.emplace_back()) =
                text.substr(field, tab - field);
            field = tab + 1;
        }
        log.records.push_back(std::move(record));
        start = end + 1;
    }
    log.data = vantreltest::ReadBytes(changeLog + kDurabilityDataSuffix);
    return log;
}

std::vector<CutState> PowerCutStates(const DurabilityLog& log, CutModel model,
                                     const std::map<std::string, std::string>& initial) {
    // Names are rebuilt from the start at each cut, because a later flush can bring in changes
    // that an earlier cut had to leave out. File data is carried forward from record to record
    // instead.
    const Replay replay(log, initial);
    std::vector<CutState> states;
    std::set<std::string> seen;
    std::vector<std::string> progress;
    std::map<std::string, FileData> data = replay.InitialData();
    // What the disk must hold: names up to the last forced record, of any
    // folder or of each folder.
    std::optional<std::size_t> forced;
    std::map<std::string, std::size_t> forcedFolder;
    // The point is the number of records finished before the cut, so 0 is the untouched start and
    // the log's size is the whole run.
    for (std::size_t point = 0; point <= log.records.size(); ++point) {
        if (point > 0) {
            const std::size_t i = point - 1;
            const DurabilityRecord& record = log.records[i];
            ApplyData(log, record, data);
            if (record.kind == "progress")
                progress.push_back(record.fields.at(0));
            if (Succeeded(record))
                forced = i;
            if (record.kind == "flushdir" && Succeeded(record))
                forcedFolder[Lower(record.fields.at(0))] = i;
            // A write-through write forces earlier name changes just as a flush does. ApplyData
            // has already run for this record, so the file is sure to be in the map.
            if (record.kind == "write" && data.at(record.fields.at(0)).writeThrough)
                forced = i;
        }
        Names names = replay.InitialNames();
        for (const NameChange& change : replay.Changes()) {
            if (change.at >= point)
                break;
            // With a create at index 4 and a flush at index 6, kOrderedMetadata shows the name
            // from point 7 on. The other model ignores file flushes and asks for a successful
            // flushdir of the very folder that holds the name.
            Replay::Apply(names, change, [&](const std::string& folder) {
                if (model == CutModel::kOrderedMetadata)
                    return forced && change.at <= *forced;
                const auto flushed = forcedFolder.find(folder);
                return flushed != forcedFolder.end() && change.at <= flushed->second;
            });
        }
        std::string signature;
        for (const Variant variant : {Variant::kNew, Variant::kZeros, Variant::kOld}) {
            DiskState disk = Materialize(names, data, variant, signature);
            // The set spans all points, so a state is listed once, with the point and progress of
            // its first appearance. Where nothing is unflushed the three variants sign alike and
            // yield one state.
            if (seen.insert(signature).second)
                states.push_back({point, std::move(disk), progress});
        }
    }
    return states;
}

void MakeDiskState(const std::wstring& folder, const DiskState& state) {
    // A folder that already exists is left as it is and nothing in it is cleared, so start from a
    // new or empty one to get exactly this state.
    CreateDirectoryW(folder.c_str(), nullptr);
    for (const std::string& below : state.folders)
        CreateDirectoryW((folder + L"\\" + vantrel::Utf8ToWide(below, {"Invalid UTF-8."})).c_str(),
                         nullptr);
    for (const auto& [below, content] : state.files)
        vantreltest::WriteBytes(folder + L"\\" + vantrel::Utf8ToWide(below, {"Invalid UTF-8."}),
                                *content);
}

std::vector<std::string> DurabilityFaults(const DurabilityLog& log) {
    std::vector<std::string> faults;
    // Contents are not needed here, as the checks compare only versions.
    const Replay replay(log, {});
    const auto lowerAt = [&](std::size_t i, std::size_t field) {
        return Lower(log.records[i].fields.at(field));
    };
    // The next record after `i` that changes names or flushes, if any.
    const auto nextFlushOrChange = [&](std::size_t i) -> std::optional<std::size_t> {
        for (std::size_t j = i + 1; j < log.records.size(); ++j)
            if (IsNameChange(log.records[j].kind) || log.records[j].kind == "flushdir")
                return j;
        return std::nullopt;
    };
    // Other records, such as writes and file flushes, may come between, but not another name
    // change or folder flush. A rename at 5, a write at 6 and a flushdir of the folder at 7 pass;
    // a delete at 6 would fail it.
    const auto flushedRightAfter = [&](std::size_t i, const std::string& folder) {
        const std::optional<std::size_t> next = nextFlushOrChange(i);
        return next && log.records[*next].kind == "flushdir" &&
               Lower(log.records[*next].fields.at(0)) == folder && Succeeded(log.records[*next]);
    };
    std::optional<std::size_t> journalDurable;
    bool journalDeletedDurably = false;
    std::map<std::string, FileData> data = replay.InitialData();
    for (std::size_t i = 0; i < log.records.size(); ++i) {
        const DurabilityRecord& record = log.records[i];
        // Applies the record before this one, so data shows the files as they were just before
        // record i.
        if (i > 0)
            ApplyData(log, log.records[i - 1], data);
        const std::string where = " (record " + std::to_string(i + 1) + ")";
        // A recovery starts from a journal that is on disk already.
        if (record.kind == "file" && lowerAt(i, 1) == kJournal)
            journalDurable = i;
        if ((record.kind == "flush" || record.kind == "flushdir") && !Succeeded(record))
            faults.push_back("A flush failed" + where + ".");
        if (record.kind == "rename" && ParentOf(record.fields.at(2)).empty()) {
            if (!flushedRightAfter(i, ""))
                faults.push_back("A rename into the folder is not written through: " +
                                 record.fields.at(2) + where + ".");
            // The rename may concern something with no known data, such as a folder, which has
            // nothing to compare.
            const auto file = data.find(record.fields.at(0));
            if (file != data.end() && file->second.nowVersion != file->second.durableVersion)
                faults.push_back("A file is renamed into the folder before its data is flushed: " +
                                 record.fields.at(2) + where + ".");
        }
        // Setting this at the rename rather than at its flush loses nothing, since no other name
        // change can lie between the two.
        if (record.kind == "rename" && lowerAt(i, 2) == kJournal &&
            flushedRightAfter(i, kWorkFolder))
            journalDurable = i;
        // An installed name replaced or removed, outside the update's own texts.
        const bool destructive =
            (record.kind == "rename" && ParentOf(record.fields.at(2)).empty() &&
             !record.fields.at(1).ends_with(".tmp")) ||
            (record.kind == "delete" && ParentOf(record.fields.at(0)).empty() &&
             !record.fields.at(0).ends_with(".tmp") && lowerAt(i, 0) != kWorkFolder);
        // A rename from ".vantrel-update\new.dll" to "app.dll" counts as destructive; one from
        // "app.tmp" does not.
        if (destructive && !journalDurable)
            faults.push_back("An installed file is changed before the journal is durable" + where +
                             ".");
        if (record.kind == "delete" && lowerAt(i, 0) == kJournal)
            journalDeletedDurably = flushedRightAfter(i, kWorkFolder);
        // journalDurable stays set after the journal is deleted, so here it tells whether the run
        // ever had a durable one. A run without one is not held to this rule.
        if (record.kind == "progress" &&
            (record.fields.at(0).starts_with(kInstalled) ||
             record.fields.at(0).starts_with(kRestored)) &&
            journalDurable && !journalDeletedDurably)
            faults.push_back("Success is reported before the journal's deletion is durable" +
                             where + ".");
    }
    return faults;
}

}  // namespace updatertest
