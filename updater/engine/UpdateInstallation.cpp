#include "updater/engine/UpdateInstallation.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cwchar>
#include <string_view>
#include <vector>

#include "common/Error.h"
#include "common/FileStatus.h"
#include "common/FileSystemError.h"
#include "common/InstallFolder.h"
#include "common/Registration.h"
#include "common/ReleaseManifest.h"
#include "common/UniqueHandle.h"
#include "protection/VerifiedRelease.h"
#include "updater/engine/GuardedFiles.h"
#include "updater/engine/Recovery.h"
#include "updater/engine/TransactionJournal.h"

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
constexpr std::array<std::string_view, 3> kAlwaysStaged = {kOfflineAssetsName, kReleaseManifestName,
                                                           kReleaseSignatureName};
constexpr std::array<std::string_view, 2> kStagedExtensions = {".exe", ".dll"};

// This edition's entry, and the one 5.2 installations wrote.
constexpr std::array<const wchar_t*, 2> kUninstallKeys = {
    kRegistrationKey, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VantrelTessivo"};
constexpr DWORD kLocationBufferBytes = 65536;

std::wstring Wide(std::string_view name) {
    return Utf8ToWide(name, kUpdaterCrypto);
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
    UniqueFile probe(CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!probe)
        throw Error(kFileInUse);
}

void VerifyRelease(const std::wstring& folder, const ReleaseKey& key,
                   const UpdateManifest& manifest) {
    // Held only for the check: the handles would stand in the way of the
    // renames that follow.
    vantrelprotection::OpenVerifiedRelease(folder, key, manifest.version, kMainProgramName).reset();
}

void StageFiles(const std::wstring& installationFolder, const UpdateManifest& manifest,
                const std::wstring& cacheFolder, const ChangePlan& plan,
                const std::wstring& stageFolder) {
    for (const auto& [name, file] : manifest.files) {
        if (!IsStaged(name, plan))
            continue;
        const std::wstring staged = JoinUpdatePath(stageFolder, Wide(name));
        if (!Contains(plan, name)) {
            const std::wstring installed = JoinUpdatePath(installationFolder, Wide(name));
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
        const std::wstring cached = JoinUpdatePath(cacheFolder, Wide(file.digest));
        if (!CheckUpdateFilePath(cached, true))
            throw Error(kStagedFileChanged);
        CopyUpdateFile(cached, staged);
        if (!UpdateFileMatches(staged, file))
            throw Error(kStagedFileChanged);
    }
}

// Backs up every file the plan replaces and returns the journal naming them.
std::string BackUpFiles(const std::wstring& installationFolder, const UpdateManifest& manifest,
                        const ChangePlan& plan, const std::wstring& backupFolder) {
    std::string journal = JournalHeader();
    for (const std::string& name : plan) {
        const std::wstring target = JoinUpdatePath(installationFolder, Wide(name));
        JournalEntry entry{name, kMissingPrevious, manifest.files.at(name).digest};
        if (CheckUpdateFilePath(target, true) && PathExists(target)) {
            ProbeNotHeld(target);
            entry.previous = vantrelprotection::HashProtectedFile(target);
            LinkOrCopyUpdateFile(target, JoinUpdatePath(backupFolder, Wide(name)));
        }
        journal += JournalLine(entry);
    }
    return journal;
}

// "DisplayVersion" follows the update only in entries that name this folder;
// the registry is a courtesy here, so every failure is passed over.
void UpdateDisplayVersions(const std::wstring& installationFolder, const std::string& version) {
    const std::wstring value = Wide(version);
    for (const wchar_t* keyName : kUninstallKeys) {
        UniqueRegKey key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, keyName, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                          key.put()) != ERROR_SUCCESS)
            continue;
        std::vector<BYTE> buffer(kLocationBufferBytes, 0);
        DWORD type = 0;
        DWORD size = kLocationBufferBytes;
        if (RegQueryValueExW(key.get(), kInstallLocationValue, nullptr, &type, buffer.data(),
                             &size) != ERROR_SUCCESS ||
            type != REG_SZ)
            continue;
        // The stored text may lack its terminating NUL; never read past the data.
        const auto* text = reinterpret_cast<const wchar_t*>(buffer.data());
        const std::wstring_view location(text, wcsnlen(text, size / sizeof(wchar_t)));
        if (CompareStringOrdinal(location.data(), static_cast<int>(location.size()),
                                 installationFolder.data(),
                                 static_cast<int>(installationFolder.size()), TRUE) != CSTR_EQUAL)
            continue;
        RegSetValueExW(key.get(), kDisplayVersionValue, 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
}

// Everything from staging on: any failure here is rolled back by the caller.
void Transact(const std::wstring& installationFolder, const UpdateManifest& manifest,
              const std::wstring& cacheFolder, const ReleaseKey& key,
              const ProgressCallback& progress, const ChangePlan& plan) {
    const std::wstring workFolder = UpdateWorkFolder(installationFolder);
    const std::wstring stageFolder = JoinUpdatePath(workFolder, kStageFolderName);
    StageFiles(installationFolder, manifest, cacheFolder, plan, stageFolder);
    VerifyRelease(stageFolder, key, manifest);

    const std::wstring journalPath = JoinUpdatePath(workFolder, kJournalFileName);
    WriteUpdateFileAtomically(journalPath,
                              BackUpFiles(installationFolder, manifest, plan,
                                          JoinUpdatePath(workFolder, kBackupFolderName)));
    // From here until the journal is deleted the installation counts as interrupted.
    for (const std::string& name : plan) {
        progress(kInstalling + Wide(name));
        ReplaceUpdateFile(JoinUpdatePath(stageFolder, Wide(name)),
                          JoinUpdatePath(installationFolder, Wide(name)));
    }
    VerifyRelease(installationFolder, key, manifest);
    WriteUpdateFileAtomically(JoinUpdatePath(installationFolder, kUpdateManifestFileName),
                              manifest.text);
    WriteUpdateFileAtomically(JoinUpdatePath(installationFolder, kUpdateSignatureFileName),
                              manifest.signature);
    if (!DeleteFileW(journalPath.c_str()))
        throw FileSystemError("remove", GetLastError(), journalPath);
    // Committed.
    RemoveUpdateWorkFolder(installationFolder);
    try {
        // The folder is recognised by this marker from now on, also when it
        // carried the 5.2 one; a marker that cannot be written keeps the old.
        WriteUpdateFileAtomically(JoinUpdatePath(installationFolder, kInstallationMarkerName),
                                  kInstallationMarker);
    } catch (...) {
    }
    UpdateDisplayVersions(installationFolder, manifest.version);
    progress(kInstalled);
}

}  // namespace

void InstallUpdate(const std::wstring& installationFolder, const UpdateManifest& manifest,
                   const std::wstring& cacheFolder, const ReleaseKey& key,
                   const ProgressCallback& progress) {
    CheckInstallation(installationFolder);
    // An older interrupted transaction goes first: its backups must not mix
    // with this one's.
    RecoverInterruptedUpdate(installationFolder, progress);
    const ChangePlan plan = PlanChangedFiles(installationFolder, manifest, progress);
    if (plan.empty())
        return;

    const std::wstring workFolder = UpdateWorkFolder(installationFolder);
    const std::wstring stageFolder = JoinUpdatePath(workFolder, kStageFolderName);
    const std::wstring backupFolder = JoinUpdatePath(workFolder, kBackupFolderName);
    CreateFolderTree(stageFolder);
    CreateFolderTree(backupFolder);
    for (const std::wstring& folder : {workFolder, stageFolder, backupFolder})
        CheckRegularFolders(folder);

    try {
        Transact(installationFolder, manifest, cacheFolder, key, progress, plan);
    } catch (...) {
        try {
            RecoverInterruptedUpdate(installationFolder, progress);
        } catch (const Error& recoveryFailure) {
            throw Error(kRecoveryNeedsAttention + std::string(recoveryFailure.what()));
        }
        throw;
    }
}

}  // namespace vantrel
