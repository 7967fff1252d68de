#include "updater/transaction/Recovery.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "BuildSettings.h"
#include "common/Paths.h"
#include "common/FileContents.h"
#include "common/FileNames.h"
#include "common/Text.h"
#include "common/Error.h"
#include "common/FileSystemError.h"
#include "common/InstallFolder.h"
#include "common/Signature.h"
#include "common/RelativeFiles.h"
#include "common/UniqueHandle.h"
#include "protection/VerifiedRelease.h"
#include "updater/transaction/AtomicWriteLeftovers.h"
#include "updater/transaction/FolderGuards.h"
#include "updater/transaction/GuardedFiles.h"
#include "updater/transaction/Installation.h"
#include "updater/transaction/WorkFolder.h"
#include "updater/rules/TransactionJournal.h"
#include "updater/transaction/UpdaterMessages.h"
#include "updater/transaction/UpdateProgress.h"

namespace vantrel {

namespace {

constexpr char kInvalidSize[] = "Invalid update metadata size.";
constexpr char kCannotRead[] = "Cannot read update metadata.";
constexpr char kBackupDamaged[] =
    "Update backup is damaged. Contact support before changing files.";
constexpr char kUnexpectedFile[] = "Unexpected file blocks safe update recovery: ";
constexpr char kUnexpectedFileAdvice[] = ". Contact support before changing files: ";
constexpr char kUnverified[] =
    "Update recovery needs attention: the restored folder is not the previous signed release. ";
constexpr wchar_t kRestoring[] =
    L"Restoring the previous working software after an interrupted update...";
constexpr wchar_t kRestored[] =
    L"Previous software files restored. Your charts, licence and jobs are unchanged.";

// Opened without following a link, and the limit holds for the bytes that
// come through the handle, so a journal that changes meanwhile cannot slip
// past it.
std::string ReadJournal(const std::wstring& path) {
    UniqueFile file = OpenUpdateFileForReading(path);
    BoundedRead read = ReadWholeFile(file.get(), kMaxJournalSize);
    if (read.end == ReadEnd::kReadFailed)
        throw Error(kCannotRead);
    if (read.end == ReadEnd::kOverLimit || read.bytes.empty())
        throw Error(kInvalidSize);
    return std::move(read.bytes);
}

// A crash inside an atomic write leaves its temporary file beside the target,
// and nothing else would ever remove it.
void RemoveAtomicWriteLeftovers(const std::wstring& installationFolder) {
    for (const std::wstring& leftover : AtomicWriteLeftovers(installationFolder))
        DeleteUpdateFile(JoinPath(installationFolder, leftover));
}

// A 5.2 installation caught in the middle of its own update: the marker of
// 5.2 and a 5.2 main program among the backups. Only its journal may lack
// the closing line, for 5.2 wrote none.
bool IsInterruptedLegacyUpdate(const std::wstring& installationFolder) {
    return ReadInstallationMarker(installationFolder) == kLegacyInstallationMarker &&
           IsLegacyAppVersion(JoinPath(UpdateWorkFolder(installationFolder),
                                       JoinPath(kBackupFolderName.wide, kMainProgramName.wide)));
}

std::wstring TargetOf(const std::wstring& installationFolder, const JournalEntry& entry) {
    return JoinPath(installationFolder, Utf8ToWide(entry.name, kUpdaterText));
}

// What recovery does to one entry's file.
enum class Step { kNone, kRestore, kDelete };

// Decides every entry before the first change. A file may hold its previous
// content (left alone), the update's (restored or, when the update added it,
// deleted) or be missing; anything else is not the update's to overwrite (a
// reinstall put another release there, or the user saved a file of that
// name), and recovery stops with the folder as it is.
std::vector<Step> PlanRestore(const std::wstring& installationFolder,
                              const std::vector<JournalEntry>& entries) {
    std::vector<Step> steps;
    for (const JournalEntry& entry : entries) {
        const std::wstring target = TargetOf(installationFolder, entry);
        const bool added = entry.previous == kMissingPrevious;
        if (!CheckUpdateFilePath(target, true)) {
            steps.push_back(added ? Step::kNone : Step::kRestore);
            continue;
        }
        const std::string digest = vantrelprotection::HashSoftwareFile(target);
        if (digest == entry.previous)
            steps.push_back(Step::kNone);
        else if (digest == entry.next)
            steps.push_back(added ? Step::kDelete : Step::kRestore);
        else
            throw Error(kUnexpectedFile + entry.name + kUnexpectedFileAdvice +
                        settings::kSupportPhone + ".");
    }
    return steps;
}

// The folder must verify as the release its restored release manifest names,
// under the key of this build: the release the update started from.
void VerifyPreviousRelease(const std::wstring& installationFolder) {
    try {
        vantrelprotection::OpenVerifiedRelease(
            installationFolder, BuiltInReleaseKey(kUpdaterSignature),
            ReadInstalledVersion(installationFolder), kMainProgramName.narrow)
            .reset();
    } catch (const Error& failure) {
        throw UnverifiedRecovery(kUnverified + std::string(failure.what()));
    }
}

}  // namespace

void RecoverInterruptedUpdate(const std::wstring& installationFolder,
                              const ProgressCallback& progress) {
    CheckInstallation(installationFolder);
    const HeldFolder heldInstallation = HoldRegularFolder(installationFolder);
    // Also after a commit, when the work folder is gone already: the marker
    // is written last.
    RemoveAtomicWriteLeftovers(installationFolder);
    const std::wstring workFolder = UpdateWorkFolder(installationFolder);
    if (!PathExists(workFolder))
        return;
    // Released before the work folder is removed: the hold shares no delete.
    std::optional<HeldFolder> heldWork = HoldRegularFolder(workFolder);
    const std::wstring journalPath = JoinPath(workFolder, kJournalName.wide);
    // Without a journal no installed file was changed yet.
    if (!CheckUpdateFilePath(journalPath, true)) {
        heldWork.reset();
        RemoveUpdateLeftovers(installationFolder);
        return;
    }

    const std::wstring backupFolder = JoinPath(workFolder, kBackupFolderName.wide);
    const auto backupOf = [&backupFolder](const JournalEntry& entry) {
        return JoinPath(backupFolder, Utf8ToWide(entry.name, kUpdaterText));
    };
    const std::vector<JournalEntry> entries = ParseTransactionJournal(
        ReadJournal(journalPath), settings::kSupportPhone,
        [&backupOf](const JournalEntry& entry) {
            if (entry.previous != kMissingPrevious &&
                vantrelprotection::HashSoftwareFile(backupOf(entry)) != entry.previous)
                throw Error(kBackupDamaged);
        },
        IsInterruptedLegacyUpdate(installationFolder) ? JournalEnd::kLegacyMayLack
                                                      : JournalEnd::kRequired);
    const std::vector<Step> steps = PlanRestore(installationFolder, entries);

    progress(kRestoring);
    const std::wstring restoreFile = JoinPath(workFolder, kRestoreFileName.wide);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::wstring target = TargetOf(installationFolder, entries[i]);
        if (steps[i] == Step::kRestore) {
            CopyUpdateFile(backupOf(entries[i]), restoreFile);
            ReplaceUpdateFile(restoreFile, target);
        } else if (steps[i] == Step::kDelete) {
            DeleteUpdateFileDurably(target);
        }
    }
    // Restored is said only of a folder that is the previous signed release
    // again; otherwise the journal stays, and with it the backups.
    VerifyPreviousRelease(installationFolder);
    // The journal goes first: once it is gone the rollback is complete, and
    // whatever of the work folder a crash leaves after it is only leftovers.
    // Backups removed before it would make the next recovery refuse for good.
    DeleteUpdateFileDurably(journalPath);
    heldWork.reset();
    RemoveUpdateLeftovers(installationFolder);
    progress(kRestored);
}

}  // namespace vantrel
