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
inline constexpr std::size_t kMaxJournalEntries = 100;
// The previous value of a file the update adds.
inline constexpr char kMissingPrevious[] = "missing";

struct JournalEntry {
    std::string name;      // passes the update file-name rule
    std::string previous;  // a digest, or "missing"
    std::string next;      // the digest the update puts in place

    bool operator==(const JournalEntry&) const = default;
};

// Called for each entry once its text is accepted and before the next line is
// read, so that a damaged backup stops the parse where the entry stands.
using JournalEntryCheck = std::function<void(const JournalEntry& entry)>;

// The text as read (1 to 65,536 bytes). Every entry is checked, and passed to
// `check`, before the result exists; the first failure throws Error with its
// sentence. `supportPhone` ends the sentence for a journal of another format.
std::vector<JournalEntry> ParseTransactionJournal(std::string_view text,
                                                  std::string_view supportPhone,
                                                  const JournalEntryCheck& check);

// The header line with its LF: the journal of an update that changes nothing yet.
std::string JournalHeader();
// One entry line: name, TAB, previous, TAB, new, LF.
std::string JournalLine(const JournalEntry& entry);

}  // namespace vantrel
