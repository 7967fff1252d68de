/*
 * Parses the recovery journal and builds its lines: a header, then one line of three tab-separated
 * fields for each file. Parsing is all or nothing, since the first bad line throws and the entries
 * gathered so far are dropped. The two builders check nothing, so their caller must supply fields
 * that the parser will accept.
 */
#include "updater/engine/TransactionJournal.h"

#include <set>

#include "common/Error.h"
#include "common/ReleaseManifest.h"
#include "updater/engine/UpdateManifest.h"

namespace vantrel {

namespace {

constexpr char kInvalidJournal[] = "Update recovery journal is invalid. Contact support: ";
constexpr char kInvalidEntry[] = "Invalid update recovery entry.";
constexpr char kUnsafeEntry[] = "Unsafe update recovery entry.";

JournalEntry SplitEntry(std::string_view line) {
    const std::size_t first = line.find('\t');
    const std::size_t second = first == std::string_view::npos ? first : line.find('\t', first + 1);
    if (second == std::string_view::npos)
        throw Error(kInvalidEntry);
    // For a.dll, TAB, missing, TAB and a digest, the tabs stand at 5 and 13, so the middle field
    // starts at 6 and has 13 - 5 - 1 = 7 characters. A third tab would stay in the last field,
    // where the digest test refuses it.
    return {std::string(line.substr(0, first)),
            std::string(line.substr(first + 1, second - first - 1)),
            std::string(line.substr(second + 1))};
}

}  // namespace

std::vector<JournalEntry> ParseTransactionJournal(std::string_view text,
                                                  std::string_view supportPhone,
                                                  const JournalEntryCheck& check) {
    const std::vector<std::string_view> lines = SplitManifestLines(text);
    if (lines.empty() || lines[0] != kJournalHeaderLine)
        throw Error(kInvalidJournal + std::string(supportPhone) + ".");

    std::vector<JournalEntry> entries;
    std::set<std::string> names;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        JournalEntry entry = SplitEntry(lines[i]);
        // Names are compared exactly: the journal only ever holds names of
        // one manifest, which are unique even without regard to case.
        if (!IsAllowedUpdateFileName(entry.name) || names.contains(entry.name))
            throw Error(kUnsafeEntry);
        // Only the previous field may be the word instead of a digest. The count is tested before
        // the entry is added, so the 100th entry is accepted and the 101st throws.
        if ((entry.previous != kMissingPrevious && !IsSha256Hex(entry.previous)) ||
            !IsSha256Hex(entry.next) || entries.size() == kMaxJournalEntries)
            throw Error(kUnsafeEntry);
        check(entry);
        // The name is copied into the set before the entry is moved from.
        names.insert(entry.name);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string JournalHeader() {
    return std::string(kJournalHeaderLine) + "\n";
}

std::string JournalLine(const JournalEntry& entry) {
    return entry.name + "\t" + entry.previous + "\t" + entry.next + "\n";
}

}  // namespace vantrel
