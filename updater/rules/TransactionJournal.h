// The transaction journal "journal.dat" of an update in progress: which files
// the installation is about to change, with the digest of each one's previous
// and new content. While it exists the installation counts as interrupted.
// Nothing here touches Windows, so the native tests and the fuzzer share it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/FileNames.h"

namespace vantrel {

inline constexpr std::size_t kMaxJournalSize = 65536;
// Entries of files the update manifest names; the update's own two texts
// (kUpdateManifestName, kUpdateSignatureName) come on top: they are replaced
// and restored with the files of the release they describe, so that a
// rollback never leaves the record of a release that was not installed.
inline constexpr std::size_t kMaxJournalEntries = 100;
// The previous value of a file the update adds.
inline constexpr char kMissingPrevious[] = "missing";

struct JournalEntry {
    std::string name;      // passes the update file-name rule
    std::string previous;  // a digest, or "missing"
    std::string next;      // the digest the update puts in place

    bool operator==(const JournalEntry&) const = default;
};

// Whether a journal entry names one of the update texts, the record of the
// last update installed.
bool IsJournaledText(std::string_view name);

// Whether a journal written without its closing line may still be read: only
// a journal left by a 5.2 installation, which wrote none.
enum class JournalEnd { kRequired, kLegacyMayLack };

// Called for each entry once its text is accepted and before the next line is
// read, so that a damaged backup stops the parse where the entry stands.
using JournalEntryCheck = std::function<void(const JournalEntry& entry)>;

// The text as read (1 to 65,536 bytes). Every entry is checked, and passed to
// `check`, before the result exists; the first failure throws Error with its
// sentence. `supportPhone` ends the sentence for a journal of another format,
// or one that does not end in its closing line with the count of its entries
// (a journal cut short after some whole line).
std::vector<JournalEntry> ParseTransactionJournal(std::string_view text,
                                                  std::string_view supportPhone,
                                                  const JournalEntryCheck& check,
                                                  JournalEnd end = JournalEnd::kRequired);

// The header line with its LF: the first line of every journal.
std::string JournalHeader();
// One entry line: name, TAB, previous, TAB, new, LF.
std::string JournalLine(const JournalEntry& entry);
// The closing line with its LF, after `entryCount` entry lines: without it a
// journal is known to be cut short. Its one TAB tells it from an entry.
std::string JournalClosing(std::size_t entryCount);
// The whole journal of these entries.
std::string JournalText(const std::vector<JournalEntry>& entries);

}  // namespace vantrel
