#include "setup/engine/InterruptedUpdate.h"

#include <exception>
#include <optional>

#include "BuildSettings.h"
#include "common/Error.h"
#include "common/FileContents.h"
#include "common/FileNames.h"
#include "common/Paths.h"
#include "common/Signature.h"
#include "common/Text.h"
#include "protection/VerifiedRelease.h"
#include "setup/InstallerMessages.h"
#include "updater/engine/GuardedFiles.h"
#include "updater/engine/Recovery.h"
#include "updater/engine/TransactionJournal.h"

namespace vantrel {

namespace {

// The added files to delete when every entry of the journal is a file the
// installation rewrites or one the update added that is missing or still
// holds the update's content; nothing when any entry is something else, or
// the journal cannot be read as a whole. A work folder without a journal
// changed no installed file.
std::optional<std::vector<std::wstring>> AddedFilesWhenRewritable(
    const std::wstring& folder, const std::function<bool(std::wstring_view)>& rewritten) {
    std::vector<std::wstring> added;
    try {
        const std::wstring journalPath = JoinPath(UpdateWorkFolder(folder), kJournalName.wide);
        if (!CheckUpdateFilePath(journalPath, true))
            return added;
        const BoundedRead read =
            ReadWholeFile(OpenUpdateFileForReading(journalPath).get(), kMaxJournalSize);
        if (read.end != ReadEnd::kEndOfFile)
            return std::nullopt;
        for (const JournalEntry& entry : ParseTransactionJournal(
                 read.bytes, settings::kSupportPhone, [](const JournalEntry&) {})) {
            const std::wstring name = Utf8ToWide(entry.name, kInstallerText);
            if (rewritten(name))
                continue;
            if (entry.previous != kMissingPrevious)
                return std::nullopt;
            const std::wstring path = JoinPath(folder, name);
            if (!CheckUpdateFilePath(path, true))
                continue;
            if (!DigestTextsEqual(vantrelprotection::HashProtectedFile(path), entry.next))
                return std::nullopt;
            added.push_back(path);
        }
    } catch (const Error&) {
        return std::nullopt;
    }
    return added;
}

}  // namespace

LeftUpdate SettleInterruptedUpdate(const std::wstring& folder,
                                   const std::function<bool(std::wstring_view)>& rewritten) {
    if (!PathExists(UpdateWorkFolder(folder)))
        return {};
    try {
        // Rolls back and removes the work folder; the installation then
        // writes over the previous release like over any other.
        RecoverInterruptedUpdate(folder, [](const std::wstring&) {});
        return {};
    } catch (const Error&) {
        const std::exception_ptr refusal = std::current_exception();
        std::optional<std::vector<std::wstring>> added =
            AddedFilesWhenRewritable(folder, rewritten);
        if (!added)
            std::rethrow_exception(refusal);
        return {true, std::move(*added)};
    }
}

void FinishLeftUpdate(const std::wstring& folder, const LeftUpdate& left) {
    if (!left.pending)
        return;
    for (const std::wstring& path : left.addedFiles)
        if (CheckUpdateFilePath(path, true))
            DeleteUpdateFile(path);
    // Held only for the check, like the updater's own verification.
    vantrelprotection::OpenVerifiedRelease(folder, BuiltInReleaseKey(kInstallerSignature),
                                           settings::kVersion, kMainProgramName.narrow)
        .reset();
    RemoveUpdateWorkFolder(folder);
}

}  // namespace vantrel
