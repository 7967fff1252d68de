#include "updater/rules/TransactionJournal.h"

#include <algorithm>
#include <optional>
#include <set>

#include "common/Error.h"
#include "common/ReleaseManifest.h"
#include "updater/rules/UpdateManifest.h"

namespace vantrel {

namespace {

constexpr char kInvalidJournal[] = "Update recovery journal is invalid. Contact support: ";
constexpr char kInvalidEntry[] = "Invalid update recovery entry.";
constexpr char kUnsafeEntry[] = "Unsafe update recovery entry.";
// The closing line: this, then the number of entry lines in decimal.
constexpr std::string_view kClosingPrefix = "VANTREL-TRANSACTION-END\t";

// The entry count of a closing line written by JournalClosing, or nothing.
std::optional<std::size_t> ClosingCount(std::string_view line) {
    if (!line.starts_with(kClosingPrefix))
        return std::nullopt;
    const std::string_view digits = line.substr(kClosingPrefix.size());
    // At most a few digits, and no leading zero: one spelling per count.
    if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0') ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::size_t count = 0;
    for (char c : digits)
        count = count * 10 + static_cast<std::size_t>(c - '0');
    return count;
}

JournalEntry SplitEntry(std::string_view line) {
    const std::size_t first = line.find('\t');
    const std::size_t second = first == std::string_view::npos ? first : line.find('\t', first + 1);
    if (second == std::string_view::npos)
        throw Error(kInvalidEntry);
    return {std::string(line.substr(0, first)),
            std::string(line.substr(first + 1, second - first - 1)),
            std::string(line.substr(second + 1))};
}

}  // namespace

bool IsJournaledText(std::string_view name) {
    return name == kUpdateManifestName.narrow || name == kUpdateSignatureName.narrow;
}

std::vector<JournalEntry> ParseTransactionJournal(std::string_view text,
                                                  std::string_view supportPhone,
                                                  const JournalEntryCheck& check, JournalEnd end) {
    const Error invalid(kInvalidJournal + std::string(supportPhone) + ".");
    std::vector<std::string_view> lines = SplitManifestLines(text);
    if (lines.empty() || lines[0] != kJournalHeaderLine)
        throw invalid;
    // A journal cut short after a whole line would otherwise read as one
    // that lists fewer files, and recovery would restore only those. So the
    // closing line must come last, with its line feed, and count every entry
    // line; it is checked before any entry is, so a cut journal touches no
    // backup either. Only a 5.2 journal may lack it.
    const bool closed =
        text.ends_with('\n') && lines.size() >= 2 && ClosingCount(lines.back()) == lines.size() - 2;
    if (closed)
        lines.pop_back();
    else if (end == JournalEnd::kRequired)
        throw invalid;

    std::vector<JournalEntry> entries;
    std::set<std::string> names;
    std::size_t fileEntries = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        JournalEntry entry = SplitEntry(lines[i]);
        // Names are compared exactly: the journal only ever holds names of
        // one manifest, which are unique even without regard to case.
        const bool updateText = IsJournaledText(entry.name);
        if ((!updateText && !IsAllowedUpdateFileName(entry.name)) || names.contains(entry.name))
            throw Error(kUnsafeEntry);
        if ((entry.previous != kMissingPrevious && !IsSha256Hex(entry.previous)) ||
            !IsSha256Hex(entry.next) || (!updateText && fileEntries == kMaxJournalEntries))
            throw Error(kUnsafeEntry);
        if (!updateText)
            ++fileEntries;
        check(entry);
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

std::string JournalClosing(std::size_t entryCount) {
    return std::string(kClosingPrefix) + std::to_string(entryCount) + "\n";
}

std::string JournalText(const std::vector<JournalEntry>& entries) {
    std::string text = JournalHeader();
    for (const JournalEntry& entry : entries)
        text += JournalLine(entry);
    return text + JournalClosing(entries.size());
}

}  // namespace vantrel
