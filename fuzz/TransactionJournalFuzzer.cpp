// Feeds arbitrary bytes to the transaction journal parser. A journal it
// accepts must keep every promise recovery relies on (safe, unique names,
// digests, at most 100 entries of files, each entry checked once and in
// order, a closing line that counts them) and must be exactly what the
// installation would have written; anything else traps.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/Error.h"
#include "updater/rules/TransactionJournal.h"
#include "updater/rules/UpdateManifest.h"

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
    Require(entries == checked);
    std::set<std::string> names;
    std::size_t files = 0;
    for (const vantrel::JournalEntry& entry : entries) {
        const bool updateText = entry.name == vantrel::kUpdateManifestName.narrow ||
                                entry.name == vantrel::kUpdateSignatureName.narrow;
        Require((updateText || vantrel::IsAllowedUpdateFileName(entry.name)) &&
                names.insert(entry.name).second);
        Require(entry.previous == vantrel::kMissingPrevious ||
                vantrel::IsSha256Hex(entry.previous));
        Require(vantrel::IsSha256Hex(entry.next));
        files += updateText ? 0 : 1;
    }
    Require(files <= vantrel::kMaxJournalEntries);
    // Nothing is trimmed or tolerated, and the closing line counts every entry.
    Require(vantrel::JournalText(entries) == text);
    return 0;
}
