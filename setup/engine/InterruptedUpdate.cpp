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
#include "updater/transaction/GuardedFiles.h"
#include "updater/transaction/Recovery.h"
#include "updater/rules/TransactionJournal.h"
#include "updater/transaction/FolderGuards.h"
#include "updater/transaction/WorkFolder.h"

namespace vantrel {

namespace {

// What is left to change when every entry of the journal is a file the
// installation rewrites, one the update added that is missing or still holds
// the update's content, or the record of the last update; nothing when any
// entry is something else, or the journal cannot be read as a whole. A work
// folder without a journal changed no installed file.
std::optional<LeftUpdate> LeftChangesWhenRewritable(
    const std::wstring& folder, const std::function<bool(std::wstring_view)>& rewritten) {
    LeftUpdate left{true, {}, {}};
    std::vector<std::wstring>& added = left.addedFiles;
    // The earlier record's files in the folder, and whether all of it can
    // stay or come back.
    std::vector<std::wstring> recordPaths;
    bool recordWhole = true;
    try {
        const std::wstring journalPath = JoinPath(UpdateWorkFolder(folder), kJournalName.wide);
        if (!CheckUpdateFilePath(journalPath, true))
            return left;
        const BoundedRead read =
            ReadWholeFile(OpenUpdateFileForReading(journalPath).get(), kMaxJournalSize);
        if (read.end != ReadEnd::kEndOfFile)
            return std::nullopt;
        for (const JournalEntry& entry : ParseTransactionJournal(
                 read.bytes, settings::kSupportPhone, [](const JournalEntry&) {})) {
            const std::wstring name = Utf8ToWide(entry.name, kInstallerText);
            if (rewritten(name))
                continue;
            const std::wstring path = JoinPath(folder, name);
            // The record of an earlier update, which this one replaces with
            // its own: the uninstaller reads it to find the files that update
            // added, so it comes back whole from its backups, or goes whole.
            if (entry.previous != kMissingPrevious && IsJournaledText(entry.name)) {
                std::optional<std::string> digest;
                if (CheckUpdateFilePath(path, true))
                    digest = vantrelprotection::HashSoftwareFile(path);
                if (digest && DigestTextsEqual(*digest, entry.previous)) {
                    recordPaths.push_back(path);
                    continue;
                }
                if (digest && !DigestTextsEqual(*digest, entry.next))
                    return std::nullopt;
                if (digest)
                    recordPaths.push_back(path);
                const std::wstring backup =
                    JoinPath(JoinPath(UpdateWorkFolder(folder), kBackupFolderName.wide), name);
                if (CheckUpdateFilePath(backup, true) &&
                    DigestTextsEqual(vantrelprotection::HashSoftwareFile(backup), entry.previous))
                    left.restoredRecords.push_back({backup, path});
                else
                    recordWhole = false;
                continue;
            }
            if (entry.previous != kMissingPrevious)
                return std::nullopt;
            if (!CheckUpdateFilePath(path, true))
                continue;
            if (!DigestTextsEqual(vantrelprotection::HashSoftwareFile(path), entry.next))
                return std::nullopt;
            added.push_back(path);
        }
    } catch (const Error&) {
        return std::nullopt;
    }
    if (!recordWhole) {
        left.restoredRecords.clear();
        added.insert(added.end(), recordPaths.begin(), recordPaths.end());
    }
    return left;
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
        std::optional<LeftUpdate> left = LeftChangesWhenRewritable(folder, rewritten);
        if (!left)
            std::rethrow_exception(refusal);
        // Put back as recovery puts files back: from the folder held as
        // its walks' start, through a copy that leaves the backup for a run
        // that is cut short here.
        const HeldFolder installation = HoldRegularFolder(folder);
        const std::wstring restoreFile = JoinPath(UpdateWorkFolder(folder), kRestoreFileName.wide);
        for (const RestoredRecord& record : left->restoredRecords) {
            CopyUpdateFile(record.backup, restoreFile);
            ReplaceUpdateFile(restoreFile, record.installed);
        }
        return std::move(*left);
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
