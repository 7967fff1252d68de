// Feeds arbitrary bytes to the transaction journal parser. A journal it
// accepts must keep every promise recovery relies on (safe, unique names,
// digests, at most 100 entries, each entry checked once and in order) and
// must be exactly what the installation would have written; anything else traps.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/Error.h"
#include "updater/engine/TransactionJournal.h"
#include "updater/engine/UpdateManifest.h"

namespace {

void Require(bool condition) {
    if (!condition)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > vantrel::kMaxJournalSize)
        return 0;  // recovery refuses these sizes before it parses
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<vantrel::JournalEntry> checked;
    std::vector<vantrel::JournalEntry> entries;
    try {
        entries = vantrel::ParseTransactionJournal(
            text, "0",
            [&checked](const vantrel::JournalEntry& entry) { checked.push_back(entry); });
    } catch (const vantrel::Error&) {
        // A refusal before anything is touched is the expected answer to most inputs.
        return 0;
    }
    Require(entries == checked && entries.size() <= vantrel::kMaxJournalEntries);
    std::set<std::string> names;
    std::string written = vantrel::JournalHeader();
    for (const vantrel::JournalEntry& entry : entries) {
        Require(vantrel::IsAllowedUpdateFileName(entry.name) && names.insert(entry.name).second);
        Require(entry.previous == vantrel::kMissingPrevious ||
                vantrel::IsSha256Hex(entry.previous));
        Require(vantrel::IsSha256Hex(entry.next));
        written += vantrel::JournalLine(entry);
    }
    // Nothing is trimmed or tolerated: only the final line feed may be absent.
    Require(written == text || written == std::string(text) + "\n");
    return 0;
}
