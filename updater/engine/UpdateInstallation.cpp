#include "updater/engine/UpdateInstallation.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cwchar>
#include <filesystem>
#include <string_view>
#include <vector>

#include "common/Paths.h"
#include "common/FileNames.h"
#include "common/Error.h"
#include "common/Digest.h"
#include "common/FileSystemError.h"
#include "common/InstallFolder.h"
#include "common/Registration.h"
#include "common/ReleaseManifest.h"
#include "common/Text.h"
#include "common/UniqueHandle.h"
#include "protection/VerifiedRelease.h"
#include "updater/transaction/GuardedFiles.h"
#include "updater/transaction/Recovery.h"
#include "updater/engine/InstalledState.h"
#include "updater/rules/ChangePlan.h"
#include "updater/rules/TransactionJournal.h"
#include "updater/transaction/UpdaterMessages.h"
#include "updater/transaction/FolderGuards.h"
#include "updater/transaction/Installation.h"
#include "updater/transaction/UpdateProgress.h"
#include "updater/transaction/WorkFolder.h"

namespace vantrel {

namespace {

constexpr char kStagedFileChanged[] =
    "A staged update file is missing or changed. Download the update again.";
constexpr char kFileInUse[] =
    "Close every Vantrel window before installing this update. If this folder is protected, "
    "run updater as administrator.";
constexpr char kRecoveryNeedsAttention[] =
    "Update recovery needs attention. Close Vantrel and run this updater again. ";
// The megabytes needed and the drive go between these.
constexpr char kNoRoomBefore[] = "This update needs ";
constexpr char kNoRoomMiddle[] = " MB of free space on drive ";
constexpr char kNoRoomAfter[] = "; free up space there and run this updater again.";
constexpr std::uint64_t kMegabyte = 1048576;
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

// The update's record, by name, as it goes into the folder.
std::array<std::pair<std::string, std::string_view>, 2> UpdateTexts(
    const UpdateManifest& manifest) {
    return {{{kUpdateManifestName.narrow, manifest.text},
             {kUpdateSignatureName.narrow, manifest.signature}}};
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

// A file the transaction replaces: a file of the plan, or one of the update's
// own texts, which follow the release they describe.
struct Replacement {
    std::string name;
    std::string digest;  // of the new content
    bool announced;      // progress names it
};

std::vector<Replacement> ReplacementsOf(const UpdateManifest& manifest, const ChangePlan& plan) {
    std::vector<Replacement> replacements;
    for (const std::string& name : plan)
        replacements.push_back({name, manifest.files.at(name).digest, true});
    for (const auto& [name, text] : UpdateTexts(manifest))
        replacements.push_back({name, Sha256Hex(text.data(), text.size(), kUpdaterDigest), false});
    return replacements;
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

// A new file in the stage, on disk before the journal can name it. Nobody
// reads the stage but this run, so it needs no temporary name.
void StageText(const std::wstring& staged, std::string_view text) {
    const UniqueFile file = CreateUpdateFile(staged, CREATE_NEW);
    DWORD written = 0;
    if (!file ||
        !WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written != text.size() || !FlushFileBuffers(file.get()))
        throw Error(kCannotCopy);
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
    for (const auto& [name, text] : UpdateTexts(manifest))
        StageText(JoinPath(stageFolder, Wide(name)), text);
}

// Backs up every file the plan replaces and returns the journal naming them.
// Each backup is a copy, and the journal records the copy's digest: a link
// would share its data with the installed file, which any program may write
// in place until the file is replaced, and no handle can shut such writers
// out up to that moment, for a rename never replaces a file held open.
std::string BackUpFiles(const std::wstring& installationFolder,
                        const std::vector<Replacement>& replacements,
                        const std::wstring& backupFolder) {
    std::vector<JournalEntry> entries;
    for (const Replacement& replacement : replacements) {
        const std::wstring target = JoinPath(installationFolder, Wide(replacement.name));
        JournalEntry entry{replacement.name, kMissingPrevious, replacement.digest};
        if (CheckUpdateFilePath(target, true) && PathExists(target)) {
            // A read-only file would pass for one a program holds, and could
            // not be replaced: the new file comes without the attribute.
            MakeUpdateFileWritable(target);
            ProbeNotHeld(target);
            const std::wstring backup = JoinPath(backupFolder, Wide(replacement.name));
            CopyUpdateFile(target, backup);
            entry.previous = vantrelprotection::HashSoftwareFile(backup);
        }
        entries.push_back(std::move(entry));
    }
    FlushUpdateFolder(backupFolder);
    return JournalText(entries);
}

// The room the transaction takes on the installation's volume: a copy of
// every new file in the stage and of every file it replaces among the
// backups, and the unchanged programs as well where the volume has no hard
// links for them. Counted before anything is written, so that a full drive
// stops the update with a sentence that names it, not half-way through a copy.
std::uint64_t RoomNeeded(const std::wstring& installationFolder, const UpdateManifest& manifest,
                         const ChangePlan& plan, const std::vector<Replacement>& replacements,
                         bool hardLinks) {
    std::uint64_t bytes = 0;
    for (const Replacement& replacement : replacements)
        bytes += UpdateFileSize(JoinPath(installationFolder, Wide(replacement.name))).value_or(0);
    for (const auto& [name, file] : manifest.files)
        if (Contains(plan, name) || (!hardLinks && IsStaged(name, plan)))
            bytes += file.size;
    for (const auto& [name, text] : UpdateTexts(manifest))
        bytes += text.size();
    return bytes;
}

void CheckFreeSpace(const std::wstring& installationFolder, HANDLE heldInstallation,
                    const UpdateManifest& manifest, const ChangePlan& plan,
                    const std::vector<Replacement>& replacements) {
    DWORD volumeFlags = 0;
    const bool hardLinks = GetVolumeInformationByHandleW(heldInstallation, nullptr, 0, nullptr,
                                                         nullptr, &volumeFlags, nullptr, 0) &&
                           (volumeFlags & FILE_SUPPORTS_HARD_LINKS) != 0;
    const std::uint64_t needed =
        RoomNeeded(installationFolder, manifest, plan, replacements, hardLinks);
    ULARGE_INTEGER available{};
    // A volume that cannot say is given the benefit of the doubt: the copies
    // themselves still fail safely.
    if (!GetDiskFreeSpaceExW(installationFolder.c_str(), &available, nullptr, nullptr) ||
        available.QuadPart >= needed)
        return;
    const std::wstring drive = std::filesystem::path(installationFolder).root_name().wstring();
    throw Error(kNoRoomBefore + std::to_string((needed + kMegabyte - 1) / kMegabyte) +
                kNoRoomMiddle + WideToUtf8(drive) + kNoRoomAfter);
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
              const ProgressCallback& progress, const ChangePlan& plan,
              const std::vector<Replacement>& replacements) {
    const std::wstring workFolder = UpdateWorkFolder(installationFolder);
    const std::wstring stageFolder = JoinPath(workFolder, kStageFolderName.wide);
    StageFiles(installationFolder, manifest, cacheFolder, plan, stageFolder);
    VerifyRelease(stageFolder, key, manifest);

    const std::wstring journalPath = JoinPath(workFolder, kJournalName.wide);
    WriteUpdateFileAtomically(journalPath,
                              BackUpFiles(installationFolder, replacements,
                                          JoinPath(workFolder, kBackupFolderName.wide)));
    // From here until the journal is deleted the installation counts as interrupted.
    for (const Replacement& replacement : replacements) {
        const std::wstring name = Wide(replacement.name);
        if (replacement.announced)
            progress(kInstalling + name);
        ReplaceUpdateFile(JoinPath(stageFolder, name), JoinPath(installationFolder, name));
    }
    VerifyRelease(installationFolder, key, manifest);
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
    // The update is installed whatever the caller makes of the news (it may
    // have no memory left to pass it on).
    try {
        progress(kInstalled);
    } catch (...) {
    }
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
    const std::vector<Replacement> replacements = ReplacementsOf(manifest, plan);
    CheckFreeSpace(installationFolder, heldInstallation.Handle(), manifest, plan, replacements);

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
        Transact(installationFolder, manifest, cacheFolder, key, progress, plan, replacements);
    } catch (...) {
        heldWork.clear();
        try {
            RecoverInterruptedUpdate(installationFolder, progress);
        } catch (const UnverifiedRecovery&) {
            // Its sentence says that recovery needs attention already.
            throw;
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
