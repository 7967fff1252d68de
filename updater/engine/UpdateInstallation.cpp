#include "updater/engine/UpdateInstallation.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cwchar>
#include <string_view>
#include <vector>

#include "common/Paths.h"
#include "common/FileNames.h"
#include "common/Error.h"
#include "common/FileSystemError.h"
#include "common/InstallFolder.h"
#include "common/Registration.h"
#include "common/ReleaseManifest.h"
#include "common/Text.h"
#include "common/UniqueHandle.h"
#include "protection/VerifiedRelease.h"
#include "updater/engine/GuardedFiles.h"
#include "updater/engine/Recovery.h"
#include "updater/engine/TransactionJournal.h"
#include "updater/engine/UpdaterMessages.h"

namespace vantrel {

namespace {

constexpr char kStagedFileChanged[] =
    "A staged update file is missing or changed. Download the update again.";
constexpr char kFileInUse[] =
    "Close every Vantrel window before installing this update. If this folder is protected, "
    "run updater as administrator.";
constexpr char kRecoveryNeedsAttention[] =
    "Update recovery needs attention. Close Vantrel and run this updater again. ";
constexpr wchar_t kInstalling[] = L"Installing: ";
constexpr wchar_t kInstalled[] =
    L"Update installed and signature verified. Your charts, licence and jobs are unchanged.";

// Besides the changed files, the stage holds everything the release
// verification opens, so that the stage alone proves the new release.
constexpr std::array<std::string_view, 3> kAlwaysStaged = {
    kOfflineAssetsName.narrow, kReleaseManifestName.narrow, kReleaseSignatureName.narrow};
constexpr std::array<std::string_view, 2> kStagedExtensions = {".exe", ".dll"};

std::wstring Wide(std::string_view name) {
    return Utf8ToWide(name, kUpdaterText);
}

bool Contains(const ChangePlan& plan, const std::string& name) {
    return std::find(plan.begin(), plan.end(), name) != plan.end();
}

bool IsStaged(const std::string& name, const ChangePlan& plan) {
    const std::string_view extension = FileNameExtension(name);
    return Contains(plan, name) ||
           std::find(kStagedExtensions.begin(), kStagedExtensions.end(), extension) !=
               kStagedExtensions.end() ||
           std::find(kAlwaysStaged.begin(), kAlwaysStaged.end(), name) != kAlwaysStaged.end();
}

// Fails when a program (the running application, say) has the file open.
void ProbeNotHeld(const std::wstring& target) {
    try {
        OpenUpdateFileForWriting(target);
    } catch (const Error&) {
        throw Error(kFileInUse);
    }
}

void VerifyRelease(const std::wstring& folder, const ReleaseKey& key,
                   const UpdateManifest& manifest) {
    // Held only for the check: the handles would stand in the way of the
    // renames that follow.
    vantrelprotection::OpenVerifiedRelease(folder, key, manifest.version, kMainProgramName.narrow)
        .reset();
}

void StageFiles(const std::wstring& installationFolder, const UpdateManifest& manifest,
                const std::wstring& cacheFolder, const ChangePlan& plan,
                const std::wstring& stageFolder) {
    for (const auto& [name, file] : manifest.files) {
        if (!IsStaged(name, plan))
            continue;
        const std::wstring staged = JoinPath(stageFolder, Wide(name));
        if (!Contains(plan, name)) {
            const std::wstring installed = JoinPath(installationFolder, Wide(name));
            if (!UpdateFileMatches(installed, file))
                throw Error(kStagedFileChanged);
            LinkOrCopyUpdateFile(installed, staged);
            continue;
        }
        // A changed file is copied out of the cache, never linked: a link
        // would carry the cached object's security descriptor, which the
        // user's own folder makes writable for the user, into the
        // installation folder, and would share its data with a file outside
        // it. The copy is what gets installed, so the copy is what is verified.
        const std::wstring cached = JoinPath(cacheFolder, Wide(file.digest));
        if (!CheckUpdateFilePath(cached, true))
            throw Error(kStagedFileChanged);
        CopyUpdateFile(cached, staged);
        if (!UpdateFileMatches(staged, file))
            throw Error(kStagedFileChanged);
    }
}

// Backs up every file the plan replaces and returns the journal naming them.
// Each backup is a copy, and the journal records the copy's digest: a link
// would share its data with the installed file, which any program may write
// in place until the file is replaced, and no handle can shut such writers
// out up to that moment, for a rename never replaces a file held open.
std::string BackUpFiles(const std::wstring& installationFolder, const UpdateManifest& manifest,
                        const ChangePlan& plan, const std::wstring& backupFolder) {
    std::string journal = JournalHeader();
    for (const std::string& name : plan) {
        const std::wstring target = JoinPath(installationFolder, Wide(name));
        JournalEntry entry{name, kMissingPrevious, manifest.files.at(name).digest};
        if (CheckUpdateFilePath(target, true) && PathExists(target)) {
            ProbeNotHeld(target);
            const std::wstring backup = JoinPath(backupFolder, Wide(name));
            CopyUpdateFile(target, backup);
            entry.previous = vantrelprotection::HashProtectedFile(backup);
        }
        journal += JournalLine(entry);
    }
    FlushUpdateFolder(backupFolder);
    return journal;
}

// "DisplayVersion" follows the update only in entries that name this folder;
// the registry is a courtesy here, so every failure is passed over.
void UpdateDisplayVersions(const std::wstring& installationFolder, const std::string& version) {
    const std::wstring value = Wide(version);
    const std::wstring folder = NormalFolderText(installationFolder);
    for (const wchar_t* keyName : kRegistrationKeys) {
        UniqueRegKey key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, keyName, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                          key.put()) != ERROR_SUCCESS)
            continue;
        const std::optional<std::wstring> location = ReadInstallLocation(key.get());
        if (!location)
            continue;
        // Both in the normal form, whatever separators either was written with.
        const std::wstring stored = NormalFolderText(*location);
        if (CompareStringOrdinal(stored.data(), static_cast<int>(stored.size()), folder.data(),
                                 static_cast<int>(folder.size()), TRUE) != CSTR_EQUAL)
            continue;
        RegSetValueExW(key.get(), kDisplayVersionValue, 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
}

// Everything from staging to the commit: any failure here is rolled back by
// the caller.
void Transact(const std::wstring& installationFolder, const UpdateManifest& manifest,
              const std::wstring& cacheFolder, const ReleaseKey& key,
              const ProgressCallback& progress, const ChangePlan& plan) {
    const std::wstring workFolder = UpdateWorkFolder(installationFolder);
    const std::wstring stageFolder = JoinPath(workFolder, kStageFolderName.wide);
    StageFiles(installationFolder, manifest, cacheFolder, plan, stageFolder);
    VerifyRelease(stageFolder, key, manifest);

    const std::wstring journalPath = JoinPath(workFolder, kJournalName.wide);
    WriteUpdateFileAtomically(journalPath,
                              BackUpFiles(installationFolder, manifest, plan,
                                          JoinPath(workFolder, kBackupFolderName.wide)));
    // From here until the journal is deleted the installation counts as interrupted.
    for (const std::string& name : plan) {
        progress(kInstalling + Wide(name));
        ReplaceUpdateFile(JoinPath(stageFolder, Wide(name)),
                          JoinPath(installationFolder, Wide(name)));
    }
    VerifyRelease(installationFolder, key, manifest);
    WriteUpdateFileAtomically(JoinPath(installationFolder, kUpdateManifestFileName), manifest.text);
    WriteUpdateFileAtomically(JoinPath(installationFolder, kUpdateSignatureFileName),
                              manifest.signature);
    // The commit, on disk before success is reported: a power cut after the
    // report must not bring the journal back, and a rollback with it. Every
    // rename it stands for was made with MOVEFILE_WRITE_THROUGH, which does
    // not return until the move is on disk.
    DeleteUpdateFileDurably(journalPath);
}

// After the commit nothing may fail the update any more: what is left is
// courtesy and cleaning up.
void FinishCommittedUpdate(const std::wstring& installationFolder, const UpdateManifest& manifest,
                           const ProgressCallback& progress) {
    // A staged link to a program that is running cannot go until it ends.
    RemoveUpdateLeftovers(installationFolder);
    try {
        // The folder is recognised by this marker from now on, also when it
        // carried the 5.2 one; a marker that cannot be written keeps the old.
        WriteUpdateFileAtomically(JoinPath(installationFolder, kInstallationMarkerName.wide),
                                  kInstallationMarker);
    } catch (...) {
    }
    try {
        UpdateDisplayVersions(installationFolder, manifest.version);
    } catch (...) {
    }
    progress(kInstalled);
}

}  // namespace

void InstallUpdate(const std::wstring& installationFolder, const UpdateManifest& manifest,
                   const std::wstring& cacheFolder, const ReleaseKey& key,
                   const ProgressCallback& progress) {
    CheckInstallation(installationFolder);
    const HeldFolder heldInstallation = HoldRegularFolder(installationFolder);
    // An older interrupted transaction goes first: its backups must not mix
    // with this one's.
    RecoverInterruptedUpdate(installationFolder, progress);
    const ChangePlan plan = PlanChangedFiles(installationFolder, manifest, progress);
    if (plan.empty())
        return;

    const std::wstring workFolder = UpdateWorkFolder(installationFolder);
    const std::wstring stageFolder = JoinPath(workFolder, kStageFolderName.wide);
    const std::wstring backupFolder = JoinPath(workFolder, kBackupFolderName.wide);
    // What an earlier run left because a program held it must be gone before
    // anything is staged: a leftover link would stand where a file belongs.
    if (PathExists(workFolder)) {
        try {
            RemoveUpdateWorkFolder(installationFolder);
        } catch (const FileSystemError&) {
            throw Error(kFileInUse);
        }
    }
    std::vector<HeldFolder> heldWork;
    for (const std::wstring& folder : {workFolder, stageFolder, backupFolder})
        heldWork.push_back(CreateAndHoldFolder(folder));

    try {
        Transact(installationFolder, manifest, cacheFolder, key, progress, plan);
    } catch (...) {
        heldWork.clear();
        try {
            RecoverInterruptedUpdate(installationFolder, progress);
        } catch (const Error& recoveryFailure) {
            throw Error(kRecoveryNeedsAttention + std::string(recoveryFailure.what()));
        }
        throw;
    }
    // The work folder and the two below it are held until it is removed.
    heldWork.clear();
    FinishCommittedUpdate(installationFolder, manifest, progress);
}

}  // namespace vantrel
