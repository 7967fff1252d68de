// Update installation from the build's release to the next one, on
// installations that the real "Vantrel Setup.exe --install-test" made, with
// the update as the host publisher serves it and the changed files waiting in
// the download cache under their digests.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "common/FileNames.h"
#include "common/Text.h"
#include "common/Signature.h"
#include "common/Error.h"
#include "common/InstallFolder.h"
#include "common/ReleaseManifest.h"
#include "common/Registration.h"
#include "common/UniqueHandle.h"
#include "protection/VerifiedRelease.h"
#include "tests/support/Authenticode.h"
#include "tests/support/ImportHook.h"
#include "tests/updater/NativeFileCalls.h"
#include "tests/support/TestSupport.h"
#include "tests/updater/ScenarioSuite.h"
#include "tests/updater/UpdaterTestSupport.h"
#include "updater/engine/InstalledState.h"
#include "updater/transaction/Recovery.h"
#include "updater/engine/UpdateInstallation.h"
#include "updater/transaction/UpdaterMessages.h"
#include "updater/transaction/Installation.h"
#include "updater/transaction/UpdateProgress.h"
#include "updater/transaction/WorkFolder.h"

using namespace vantrel;
using updatertest::FolderState;
using updatertest::StateOf;
using vantreltest::DigestOf;
using vantreltest::ErrorOf;
using vantreltest::IdentityOf;
using vantreltest::ReadBytes;
using vantreltest::TempFolder;
using vantreltest::WriteBytes;

namespace {

using updatertest::NativeFileCall;

const std::string kPhone = settings::kSupportPhone;
const std::string kStagedFileChanged =
    "A staged update file is missing or changed. Download the update again.";
const std::string kFileInUse =
    "Close every Vantrel window before installing this update. If this folder is protected, "
    "run updater as administrator.";
const std::string kCannotReplace =
    "Cannot replace software files. Close all Vantrel windows and retry. For a protected "
    "installation folder, run the updater as administrator.";
const std::string kRecoveryNeedsAttention =
    "Update recovery needs attention. Close Vantrel and run this updater again. ";
const std::wstring kInstalled =
    L"Update installed and signature verified. Your charts, licence and jobs are unchanged.";
const std::wstring kLegacyKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VantrelTessivo";
constexpr char kAddedFile[] = "sample-team-roster.csv";

std::wstring Wide(const std::string& text) {
    return Utf8ToWide(text, kUpdaterText);
}

// The registry value as text, or "absent".
std::wstring RegistryText(const std::wstring& key, const wchar_t* value) {
    wchar_t buffer[1024] = {};
    DWORD size = sizeof buffer;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value, RRF_RT_REG_SZ, nullptr, buffer,
                     &size) != ERROR_SUCCESS)
        return L"absent";
    return buffer;
}

void SetRegistryText(const std::wstring& key, const wchar_t* value, const std::wstring& text) {
    RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), value, REG_SZ, text.c_str(),
                    static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

class UpdateInstallation : public updatertest::ScenarioSuite<UpdateInstallation> {
  protected:
    static void SetUpTestSuite() {
        ScenarioSuite::SetUpTestSuite();
        installed_ = scenario_.installed;
        manifest_ = scenario_.parsed;
        before_ = scenario_.previous;
        after_ = scenario_.next;
    }
    // Each case has a copy of the installation and of the cache of its own.
    void SetUp() override {
        folder_ = temp_ / L"Vantrel Tessivo Server";
        cache_ = temp_ / L"cache";
        updatertest::CopyFolder(installed_, folder_);
        updatertest::CopyFolder(scenario_.cache, cache_);
    }

    static const std::vector<std::string>& PlannedNames() { return scenario_.changed; }
    static std::wstring Object(const std::string& name) {
        return scenario_.cache + L"\\" + Wide(manifest_.files.at(name).digest);
    }
    std::wstring Cached(const std::string& name) const {
        return cache_ + L"\\" + Wide(manifest_.files.at(name).digest);
    }
    std::wstring Path(const std::string& name) const { return folder_ + L"\\" + Wide(name); }
    std::wstring WorkFolder() const { return UpdateWorkFolder(folder_); }

    std::string Install(const UpdateManifest& manifest) {
        progress_.clear();
        return ErrorOf([&] {
            InstallUpdate(folder_, manifest, cache_, BuiltInReleaseKey(kUpdaterSignature),
                          [this](const std::wstring& text) {
                              progress_.push_back(text);
                              if (onProgress_)
                                  onProgress_(text);
                          });
        });
    }
    std::string Install() { return Install(manifest_); }

    // A manifest of the test's own, signed with the build's key.
    static UpdateManifest Resigned(const std::string& text) {
        const std::string signature = updatertest::SignWithBuildKey({text}).front();
        return ParseUpdateManifest(text, signature, BuiltInReleaseKey(kUpdaterSignature));
    }

    static std::wstring installed_;
    static UpdateManifest manifest_;
    static FolderState before_;
    static FolderState after_;

    TempFolder temp_;
    std::wstring folder_;
    std::wstring cache_;
    std::vector<std::wstring> progress_;
    std::function<void(const std::wstring&)> onProgress_;
};

std::wstring UpdateInstallation::installed_;
UpdateManifest UpdateInstallation::manifest_;
FolderState UpdateInstallation::before_;
FolderState UpdateInstallation::after_;

}  // namespace

TEST_F(UpdateInstallation, TheUpdateIsStagedBackedUpJournaledReplacedAndCommitted) {
    const std::vector<std::string> planned = PlannedNames();
    ASSERT_GE(planned.size(), 3u);
    ASSERT_TRUE(std::find(planned.begin(), planned.end(), kAddedFile) != planned.end());
    ASSERT_FALSE(before_.contains(Wide(kAddedFile)));
    ASSERT_FALSE(before_.contains(L"vantrel-update.dat"));

    // When the first file is about to be replaced, the transaction is on disk.
    std::string journal;
    std::vector<std::wstring> backups;
    std::vector<std::wstring> staged;
    bool backupsAreCopies = true;
    bool stageIsLinked = true;
    onProgress_ = [&](const std::wstring& text) {
        if (text.rfind(L"Installing: ", 0) != 0 || !journal.empty())
            return;
        journal = ReadBytes(WorkFolder() + L"\\journal.dat");
        backups = vantreltest::FolderEntries(WorkFolder() + L"\\backup");
        staged = vantreltest::FolderEntries(WorkFolder() + L"\\stage");
        // Backups share nothing with the installed files, which a program
        // could write in place until they are replaced.
        for (const std::wstring& name : backups) {
            const std::wstring backup = WorkFolder() + L"\\backup\\" + name;
            backupsAreCopies = backupsAreCopies &&
                               IdentityOf(backup) != IdentityOf(folder_ + L"\\" + name) &&
                               DigestOf(ReadBytes(backup)) == before_.at(name);
        }
        // Unchanged programs are links to the installed ones; changed files
        // are copies that share nothing with the cached objects.
        for (const auto& [name, file] : manifest_.files) {
            const std::wstring staged = WorkFolder() + L"\\stage\\" + Wide(name);
            if (std::find(planned.begin(), planned.end(), name) != planned.end())
                stageIsLinked = stageIsLinked && IdentityOf(staged) != IdentityOf(Cached(name));
            else if (vantreltest::Exists(staged))
                stageIsLinked = stageIsLinked && IdentityOf(staged) == IdentityOf(Path(name));
        }
    };

    EXPECT_EQ(Install(), "");

    std::string expectedJournal = "VANTREL-TRANSACTION-1\n";
    std::vector<std::wstring> expectedBackups;
    std::vector<std::wstring> expectedProgress;
    std::vector<std::wstring> expectedStage;
    for (const auto& [name, file] : manifest_.files) {
        expectedProgress.push_back(L"Checking installed file: " + Wide(name));
        // Everything the release verification opens, and the changed files.
        if (name.ends_with(".exe") || name.ends_with(".dll") || name == "offline-assets.sha256" ||
            name.starts_with("vantrel-release.") ||
            std::find(planned.begin(), planned.end(), name) != planned.end())
            expectedStage.push_back(Wide(name));
    }
    for (const std::string& name : planned) {
        const auto previous = before_.find(Wide(name));
        expectedJournal += name + "\t" +
                           (previous == before_.end() ? "missing" : previous->second) + "\t" +
                           manifest_.files.at(name).digest + "\n";
        if (previous != before_.end())
            expectedBackups.push_back(Wide(name));
        expectedProgress.push_back(L"Installing: " + Wide(name));
    }
    // The update's record goes with the release it describes.
    for (const auto& [name, text] :
         {std::pair<std::string, std::string>{"vantrel-update.dat", manifest_.text},
          {"vantrel-update.sig", manifest_.signature}}) {
        expectedJournal += name + "\tmissing\t" + DigestOf(text) + "\n";
        expectedStage.push_back(Wide(name));
    }
    expectedJournal += "VANTREL-TRANSACTION-END\t" + std::to_string(planned.size() + 2) + "\n";
    std::sort(expectedStage.begin(), expectedStage.end());
    expectedProgress.push_back(kInstalled);
    std::sort(expectedBackups.begin(), expectedBackups.end());
    EXPECT_EQ(journal, expectedJournal);
    EXPECT_EQ(backups, expectedBackups) << "no backup of the added file";
    EXPECT_EQ(staged, expectedStage);
    EXPECT_TRUE(backupsAreCopies);
    EXPECT_TRUE(stageIsLinked);
    EXPECT_EQ(progress_, expectedProgress);

    // The end state: the next release in place, the update texts byte for
    // byte, the marker, no work folder, every other file as it was.
    EXPECT_EQ(StateOf(folder_), after_);
    EXPECT_EQ(ReadBytes(Path("vantrel-update.dat")), manifest_.text);
    EXPECT_EQ(ReadBytes(Path("vantrel-update.sig")), manifest_.signature);
    EXPECT_EQ(ReadBytes(Path("vantrel-install.marker")), kInstallationMarker);
    EXPECT_FALSE(vantreltest::Exists(WorkFolder()));
    EXPECT_EQ(ReadInstalledVersion(folder_), manifest_.version);
    EXPECT_NO_THROW(vantrelprotection::OpenVerifiedRelease(
        folder_, BuiltInReleaseKey(kUpdaterSignature), manifest_.version, kMainProgramName.narrow));
    // The updated main program carries the signature the next release's
    // maker gave it, and the build's own programs theirs, as Windows sees it.
    for (const std::string& name :
         {std::string(kMainProgramName.narrow), std::string("Vantrel Updater.exe"),
          std::string("VantrelUninstall.exe")})
        EXPECT_EQ(vantreltest::VerifyAuthenticode(Path(name)).verdict, ERROR_SUCCESS) << name;
    // The installed files share nothing with the download cache: what
    // happens to a cached object later stays in the cache.
    for (const std::string& name : planned)
        WriteBytes(Cached(name), "changed in the cache");
    EXPECT_EQ(StateOf(folder_), after_);
    // The same update again finds nothing to do.
    EXPECT_EQ(Install(), "");
    EXPECT_EQ(StateOf(folder_), after_);
}

TEST_F(UpdateInstallation, DisplayVersionFollowsOnlyInEntriesOfThisFolder) {
    const std::wstring otherKey = std::wstring(kRegistrationKey) + L"Other";
    struct Entry {
        std::wstring key;
        std::wstring location;
        std::wstring displayVersion;  // afterwards
    };
    std::wstring differentCase = folder_;
    std::transform(differentCase.begin(), differentCase.end(), differentCase.begin(), towupper);
    const Entry entries[] = {
        {kRegistrationKey, differentCase, Wide(manifest_.version)},
        {kLegacyKey, temp_ / L"Other Folder", L"5.40"},
        // Not one of the two entries the updater looks after.
        {otherKey, folder_, L"5.40"},
    };
    for (const Entry& entry : entries) {
        RegDeleteTreeW(HKEY_CURRENT_USER, entry.key.c_str());
        SetRegistryText(entry.key, kInstallLocationValue, entry.location);
        SetRegistryText(entry.key, kDisplayVersionValue, L"5.40");
    }
    EXPECT_EQ(Install(), "");
    for (const Entry& entry : entries) {
        EXPECT_EQ(RegistryText(entry.key, kDisplayVersionValue), entry.displayVersion)
            << WideToUtf8(entry.key);
        EXPECT_EQ(RegistryText(entry.key, kInstallLocationValue), entry.location);
    }

    // The other way round: the legacy entry names the folder, in another
    // spelling of it, and an entry whose location is no text is left alone.
    vantreltest::RemoveTree(folder_);
    updatertest::CopyFolder(installed_, folder_);
    std::wstring otherSpelling = folder_ + L"\\";
    std::replace(otherSpelling.begin(), otherSpelling.end(), L'\\', L'/');
    SetRegistryText(kLegacyKey, kInstallLocationValue, otherSpelling);
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kRegistrationKey, kInstallLocationValue);
    const DWORD notText = 1;
    RegSetKeyValueW(HKEY_CURRENT_USER, kRegistrationKey, kInstallLocationValue, REG_DWORD, &notText,
                    sizeof notText);
    SetRegistryText(kRegistrationKey, kDisplayVersionValue, L"7.80");
    EXPECT_EQ(Install(), "");
    EXPECT_EQ(RegistryText(kLegacyKey, kDisplayVersionValue), Wide(manifest_.version));
    EXPECT_EQ(RegistryText(kRegistrationKey, kDisplayVersionValue), L"7.80");

    for (const Entry& entry : entries)
        RegDeleteTreeW(HKEY_CURRENT_USER, entry.key.c_str());
}

namespace {

// A program started from the installation: the system holds its file open
// until it ends. Started suspended, it cannot end on its own, for want of a
// display say.
class RunningProgram {
  public:
    explicit RunningProgram(const std::wstring& program) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        std::wstring line = L"\"" + program + L"\"";
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                            nullptr, nullptr, &startup, &process))
            throw std::runtime_error("cannot start " + WideToUtf8(program));
        process_.reset(process.hProcess);
        thread_.reset(process.hThread);
    }
    ~RunningProgram() {
        TerminateProcess(process_.get(), 0);
        WaitForSingleObject(process_.get(), 10000);
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

  private:
    UniqueKernelHandle process_;
    UniqueKernelHandle thread_;
};

bool ReadOnly(const std::wstring& path) {
    return (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY) != 0;
}
void SetReadOnly(const std::wstring& path, bool readOnly) {
    SetFileAttributesW(path.c_str(), readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
}

// The installation without the update's work folder.
FolderState InstalledStateOf(const std::wstring& folder) {
    FolderState state = StateOf(folder);
    std::erase_if(state,
                  [](const auto& entry) { return entry.first.starts_with(L".vantrel-update"); });
    return state;
}

// Wine renames over a read-only file where Windows refuses with access
// denied; this stands in for the refusal.
DWORD RefuseIfReadOnly(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0
               ? static_cast<DWORD>(ERROR_ACCESS_DENIED)
               : ERROR_SUCCESS;
}
DWORD RefuseRenamesOverReadOnlyTargets(const NativeFileCall& call) {
    return call.kind == NativeFileCall::Kind::kRename ? RefuseIfReadOnly(call.Target())
                                                      : ERROR_SUCCESS;
}

}  // namespace

TEST_F(UpdateInstallation, AMarkerThatCannotBeWrittenDoesNotFailTheUpdate) {
    // A 5.2 marker, so that a marker left alone shows.
    FolderState expected = after_;
    expected[L"vantrel-install.marker"] = DigestOf(std::string(kLegacyInstallationMarker));
    const auto check = [&](const char* what) {
        EXPECT_EQ(ReadBytes(Path("vantrel-install.marker")), kLegacyInstallationMarker) << what;
        EXPECT_EQ(StateOf(folder_), expected) << what << ": no temporary file left either";
        EXPECT_EQ(progress_.back(), kInstalled) << what;
    };
    WriteBytes(Path("vantrel-install.marker"), kLegacyInstallationMarker);
    SetFileAttributesW(Path("vantrel-install.marker").c_str(), FILE_ATTRIBUTE_READONLY);
    {
        const updatertest::WatchNativeFileCalls refuse(&RefuseRenamesOverReadOnlyTargets);
        EXPECT_EQ(Install(), "");
    }
    SetFileAttributesW(Path("vantrel-install.marker").c_str(), FILE_ATTRIBUTE_NORMAL);
    check("read-only");

    // Held open by another program: the platform itself refuses the rename.
    vantreltest::RemoveTree(folder_);
    updatertest::CopyFolder(installed_, folder_);
    WriteBytes(Path("vantrel-install.marker"), kLegacyInstallationMarker);
    {
        vantreltest::HeldFile held(Path("vantrel-install.marker"));
        EXPECT_EQ(Install(), "");
    }
    check("held open");
}

TEST_F(UpdateInstallation, AFolderWithTheLegacyMarkerGetsThisEditionsMarker) {
    // A 5.2 marker beside a release manifest of this edition.
    WriteBytes(Path("vantrel-install.marker"), kLegacyInstallationMarker);
    EXPECT_EQ(Install(), "");
    EXPECT_EQ(ReadBytes(Path("vantrel-install.marker")), kInstallationMarker);
    EXPECT_EQ(StateOf(folder_), after_);
}

TEST_F(UpdateInstallation, APlanThatBecameEmptyEndsAtOnceWithoutAWorkFolder) {
    // Every changed file was put right after the check.
    for (const std::string& name : PlannedNames())
        CopyFileW(Object(name).c_str(), Path(name).c_str(), FALSE);
    const FolderState repaired = StateOf(folder_);
    // Every open or creation of the work folder's name.
    std::vector<std::wstring> createdFolders;
    {
        const updatertest::WatchNativeFileCalls recordFolders([&](const NativeFileCall& call) {
            if (call.kind == NativeFileCall::Kind::kCreate && call.name == L".vantrel-update")
                createdFolders.push_back(call.Target());
            return static_cast<DWORD>(ERROR_SUCCESS);
        });
        EXPECT_EQ(Install(), "");
    }
    EXPECT_TRUE(createdFolders.empty());
    EXPECT_FALSE(vantreltest::Exists(WorkFolder()));
    EXPECT_EQ(StateOf(folder_), repaired);
    EXPECT_EQ(progress_.size(), manifest_.files.size()) << "only the planning's texts";
}

TEST_F(UpdateInstallation, ACachedObjectThatChangedFailsStagingAndChangesNothing) {
    const std::string name = "ggml.dll";
    const std::string object = ReadBytes(Object(name));
    std::string flipped = object;
    flipped[flipped.size() / 2] ^= 1;
    struct Row {
        const char* what;
        std::function<void()> change;
    };
    const Row rows[] = {
        {"altered", [&] { WriteBytes(Cached(name), flipped); }},
        {"cut short", [&] { WriteBytes(Cached(name), object.substr(1)); }},
        {"deleted", [&] { DeleteFileW(Cached(name).c_str()); }},
    };
    for (const Row& row : rows) {
        row.change();
        EXPECT_EQ(Install(), kStagedFileChanged) << row.what;
        EXPECT_FALSE(vantreltest::Exists(WorkFolder())) << row.what;
        EXPECT_EQ(StateOf(folder_), before_) << row.what;
        WriteBytes(Cached(name), object);
    }
}

// An unchanged program is staged from the installation itself, so a change
// to it after the planning checked it would go into the new release unseen.
TEST_F(UpdateInstallation, AnUnchangedFileAlteredAfterItsCheckFailsStagingAndChangesNothing) {
    const std::string program = "Vantrel Mockup Renderer.exe";
    ASSERT_TRUE(std::find(PlannedNames().begin(), PlannedNames().end(), program) ==
                PlannedNames().end());
    // The planning's last text comes after the program was checked, and
    // nothing is written before the planning ends.
    const std::string last = manifest_.files.rbegin()->first;
    ASSERT_LT(program, last);
    const std::string original = ReadBytes(Path(program));
    std::string altered = original;  // same size: only the digest tells
    altered[altered.size() / 2] ^= 1;
    struct Row {
        const char* what;
        std::function<void()> change;
    };
    const Row rows[] = {
        {"altered", [&] { WriteBytes(Path(program), altered); }},
        {"deleted", [&] { DeleteFileW(Path(program).c_str()); }},
    };
    for (const Row& row : rows) {
        FolderState changed;
        onProgress_ = [&](const std::wstring& text) {
            if (changed.empty() && text == L"Checking installed file: " + Wide(last)) {
                row.change();
                changed = StateOf(folder_);
            }
        };
        EXPECT_EQ(Install(), kStagedFileChanged) << row.what;
        onProgress_ = nullptr;
        ASSERT_FALSE(changed.empty()) << row.what;
        EXPECT_FALSE(vantreltest::Exists(WorkFolder())) << row.what;
        EXPECT_EQ(StateOf(folder_), changed) << row.what;
        WriteBytes(Path(program), original);
    }
    EXPECT_EQ(StateOf(folder_), before_);
}

TEST_F(UpdateInstallation, ARunningMainProgramStopsTheUpdateBeforeAnyFileChanges) {
    auto running = std::make_unique<RunningProgram>(Path("Vantrel Tessivo.exe"));
    EXPECT_EQ(Install(), kFileInUse);
    running.reset();
    EXPECT_FALSE(vantreltest::Exists(WorkFolder()));
    EXPECT_EQ(StateOf(folder_), before_);
    // Closed, the program is updated.
    EXPECT_EQ(Install(), "");
    EXPECT_EQ(StateOf(folder_), after_);
}

TEST_F(UpdateInstallation, ARunningOrReadOnlyFileNeverFailsTheUpdateAndTheNextCheckWorks) {
    // Unchanged programs are staged as links to the installed ones.
    const std::string program = "Vantrel Mockup Renderer.exe";
    ASSERT_TRUE(manifest_.files.contains(program));
    ASSERT_TRUE(std::find(PlannedNames().begin(), PlannedNames().end(), program) ==
                PlannedNames().end());
    const std::string changed = PlannedNames().front();
    ASSERT_TRUE(before_.contains(Wide(changed)));

    std::unique_ptr<RunningProgram> running;
    struct Row {
        const char* what;
        std::function<void()> prepare;
        std::function<void()> release;
        bool leftoversMayStay;  // until the program ends
    };
    const Row rows[] = {
        {"an unchanged program running",
         [&] { running = std::make_unique<RunningProgram>(Path(program)); },
         [&] { running.reset(); }, true},
        {"a read-only unchanged file", [&] { SetReadOnly(Path(program), true); },
         [&] {
             EXPECT_TRUE(ReadOnly(Path(program))) << "the installed file keeps its attribute";
             SetReadOnly(Path(program), false);
         },
         false},
        {"a read-only cached object", [&] { SetReadOnly(Cached(changed), true); },
         [&] {
             EXPECT_FALSE(ReadOnly(Path(changed))) << "the staged copy was made writable";
             SetReadOnly(Cached(changed), false);
         },
         false},
    };
    const ProgressCallback ignore = [](const std::wstring&) {};
    for (const Row& row : rows) {
        row.prepare();
        EXPECT_EQ(Install(), "") << row.what;
        EXPECT_EQ(progress_.back(), kInstalled) << row.what;
        EXPECT_EQ(InstalledStateOf(folder_), after_) << row.what;
        if (!row.leftoversMayStay) {
            EXPECT_FALSE(vantreltest::Exists(WorkFolder())) << row.what;
        }
        // The next check: recovery first, then the plan, which finds nothing.
        EXPECT_EQ(ErrorOf([&] {
                      RecoverInterruptedUpdate(folder_, ignore);
                      EXPECT_TRUE(PlanChangedFiles(folder_, manifest_, ignore).empty());
                  }),
                  "")
            << row.what;
        row.release();
        // Once nothing holds them, the next run removes the leftovers.
        EXPECT_EQ(ErrorOf([&] { RecoverInterruptedUpdate(folder_, ignore); }), "") << row.what;
        EXPECT_FALSE(vantreltest::Exists(WorkFolder())) << row.what;
        EXPECT_EQ(StateOf(folder_), after_) << row.what;

        vantreltest::RemoveTree(folder_);
        updatertest::CopyFolder(installed_, folder_);
    }
}

TEST_F(UpdateInstallation, AStageThatIsNoSignedReleaseOfTheVersionChangesNothing) {
    const std::string releaseSignature = "vantrel-release.sig";
    const UpdateFile installedSignature = {before_.at(Wide(releaseSignature)),
                                           ReadBytes(Path(releaseSignature)).size()};
    // The update's own signature line swapped for the installed one: the
    // stage pairs the new release manifest with the old signature.
    std::string wrongSignature = manifest_.text;
    const std::string line = manifest_.files.at(releaseSignature).digest;
    const std::size_t at = wrongSignature.find(line);
    ASSERT_NE(at, std::string::npos);
    const std::size_t end = wrongSignature.find('\n', at);
    wrongSignature.replace(at, end - at,
                           installedSignature.digest + " " +
                               std::to_string(installedSignature.size) + " " + releaseSignature);
    // The release files of the next version offered as a later one.
    std::string laterVersion = manifest_.text;
    const std::string version = "version=" + manifest_.version + "\n";
    laterVersion.replace(laterVersion.find(version), version.size(), "version=7.99\n");

    struct Row {
        const char* what;
        std::string text;
        std::string error;
    };
    const Row rows[] = {
        {"signature of another release", wrongSignature,
         "Software package signature is invalid. Install the official Vantrel setup. Support: " +
             kPhone + "."},
        {"another version", laterVersion, "This software requires its matching official package."},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Install(Resigned(row.text)), row.error) << row.what;
        EXPECT_FALSE(vantreltest::Exists(WorkFolder())) << row.what;
        EXPECT_EQ(StateOf(folder_), before_) << row.what;
        // Refused before the first replacement, not rolled back after it.
        EXPECT_TRUE(std::none_of(progress_.begin(), progress_.end(), [](const std::wstring& text) {
            return text.starts_with(L"Installing: ");
        })) << row.what;
    }
}

namespace {

// Fails the chosen renames of the code under test, counting those that put a
// staged file in place.
struct MoveFailures {
    int stageMoves = 0;
    int failStageMove = 0;      // 1-based; 0 fails none
    bool failRestores = false;  // the renames of recovery's restore copies
    // Before the failing rename, another program appends a byte to its
    // target, a file not replaced yet: did the write go through?
    bool writeTargetFirst = false;
    bool written = false;
};
MoveFailures moveFailures;

bool AppendByte(const wchar_t* path) {
    UniqueFile file(CreateFileW(path, FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
    DWORD written = 0;
    return file && WriteFile(file.get(), "!", 1, &written, nullptr) && written == 1;
}

DWORD FailingMove(const NativeFileCall& call) {
    if (call.kind != NativeFileCall::Kind::kRename)
        return ERROR_SUCCESS;
    const std::wstring& source = call.source;
    const bool staged = source.find(L"\\.vantrel-update\\stage\\") != std::wstring::npos;
    if ((staged && ++moveFailures.stageMoves == moveFailures.failStageMove) ||
        (moveFailures.failRestores && source.ends_with(L"\\restore.tmp"))) {
        if (staged && moveFailures.writeTargetFirst)
            moveFailures.written = AppendByte(call.Target().c_str());
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

}  // namespace

TEST_F(UpdateInstallation, AFailedReplacementRollsEveryFileBack) {
    // The second of the files to change cannot be replaced. The folder is a
    // whole release before, as it must be for the rollback to say restored.
    ASSERT_GT(PlannedNames().size(), 2u);
    const FolderState previous = StateOf(folder_);

    moveFailures = {.failStageMove = 2};
    const updatertest::WatchNativeFileCalls hook(&FailingMove);
    EXPECT_EQ(Install(), kCannotReplace);
    EXPECT_EQ(moveFailures.stageMoves, 2);
    EXPECT_FALSE(vantreltest::Exists(WorkFolder()));
    EXPECT_EQ(StateOf(folder_), previous);
    EXPECT_EQ(progress_.back(),
              L"Previous software files restored. Your charts, licence and jobs are unchanged.");
}

TEST_F(UpdateInstallation, AFileWrittenInPlaceBeforeItsReplacementIsNeverOverwritten) {
    // The first planned file that is installed already, after at least one
    // replacement that the rollback has to undo as well.
    const std::vector<std::string>& planned = PlannedNames();
    std::size_t index = 1;
    while (index < planned.size() && !before_.contains(Wide(planned[index])))
        ++index;
    ASSERT_LT(index, planned.size());

    moveFailures = {.failStageMove = static_cast<int>(index) + 1, .writeTargetFirst = true};
    const std::wstring target = Path(planned[index]);
    std::string error;
    {
        const updatertest::WatchNativeFileCalls hook(&FailingMove);
        error = Install();
    }
    if (moveFailures.written) {
        // The file holds neither its previous content nor the update's: it
        // is not the update's to overwrite, so recovery stops before its first
        // change, names it and keeps the journal.
        EXPECT_EQ(error, kRecoveryNeedsAttention +
                             "Unexpected file blocks safe update recovery: " + planned[index] +
                             ". Contact support before changing files: " + kPhone + ".");
        EXPECT_EQ(DigestOf(ReadBytes(target)),
                  DigestOf(ReadBytes(installed_ + L"\\" + Wide(planned[index])) + "!"));
        EXPECT_TRUE(vantreltest::Exists(WorkFolder() + L"\\journal.dat"));
        // Put back as released, the next run rolls back and updates.
        CopyFileW((installed_ + L"\\" + Wide(planned[index])).c_str(), target.c_str(), FALSE);
    } else {
        EXPECT_EQ(error, kCannotReplace);
        EXPECT_EQ(StateOf(folder_), before_);
        EXPECT_FALSE(vantreltest::Exists(WorkFolder()));
    }
    EXPECT_EQ(Install(), "");
    EXPECT_EQ(StateOf(folder_), after_);
}

TEST_F(UpdateInstallation, ARolledBackUpdateBesideARunningProgramFailsCleanlyAndSoDoesTheNext) {
    auto running = std::make_unique<RunningProgram>(Path("Vantrel Mockup Renderer.exe"));
    moveFailures = {.failStageMove = 1};
    {
        const updatertest::WatchNativeFileCalls hook(&FailingMove);
        EXPECT_EQ(Install(), kCannotReplace);
    }
    EXPECT_EQ(InstalledStateOf(folder_), before_);
    EXPECT_FALSE(vantreltest::Exists(WorkFolder() + L"\\journal.dat"));
    // The staged link to the running program may still be there: the next
    // installation stops before it stages anything.
    if (vantreltest::Exists(WorkFolder())) {
        EXPECT_EQ(Install(), kFileInUse);
        EXPECT_EQ(InstalledStateOf(folder_), before_);
    }
    running.reset();
    EXPECT_EQ(Install(), "");
    EXPECT_EQ(StateOf(folder_), after_);
}

TEST_F(UpdateInstallation, ARollbackThatFailsKeepsTheJournalForTheNextRun) {
    moveFailures = {.failStageMove = 2, .failRestores = true};
    {
        const updatertest::WatchNativeFileCalls hook(&FailingMove);
        EXPECT_EQ(Install(), kRecoveryNeedsAttention + kCannotReplace);
    }
    EXPECT_TRUE(vantreltest::Exists(WorkFolder() + L"\\journal.dat"));
    // The first file was replaced and could not be put back.
    EXPECT_EQ(DigestOf(ReadBytes(Path(PlannedNames().front()))),
              manifest_.files.at(PlannedNames().front()).digest);

    // The next run rolls back before anything else.
    EXPECT_EQ(ErrorOf([&] { RecoverInterruptedUpdate(folder_, [](const std::wstring&) {}); }), "");
    EXPECT_EQ(StateOf(folder_), before_);
}

namespace {

// Changes one byte of a file of the installation right after the last planned
// file was renamed into place: between the replacement and the check of the
// installed result.
struct LateChange {
    std::wstring lastStaged;  // ends the stage path of the last planned file
    std::wstring target;      // none: nothing is changed
    bool changed = false;
};
LateChange lateChange;

void FlipMiddleByte(const std::wstring& path) {
    std::string bytes = ReadBytes(path);
    bytes[bytes.size() / 2] ^= 1;
    WriteBytes(path, bytes);
}

void ChangeAfterMove(const NativeFileCall& call, bool moved) {
    if (call.kind == NativeFileCall::Kind::kRename && moved && !lateChange.target.empty() &&
        !lateChange.changed && call.source.ends_with(lateChange.lastStaged)) {
        FlipMiddleByte(lateChange.target);
        lateChange.changed = true;
    }
}

}  // namespace

TEST_F(UpdateInstallation, AnInstalledResultThatIsNoSignedReleaseIsRolledBackOrKeptForAttention) {
    const std::vector<std::string> planned = PlannedNames();
    const auto isProgram = [](const std::string& name) {
        return name.ends_with(".exe") || name.ends_with(".dll");
    };
    const auto inPlan = [&](const std::string& name) {
        return std::find(planned.begin(), planned.end(), name) != planned.end();
    };
    // A replaced program that had a previous version, and a program that the
    // update leaves as it is.
    std::string replaced;
    std::string untouched;
    for (const auto& [name, file] : manifest_.files) {
        if (!isProgram(name))
            continue;
        if (inPlan(name) && before_.contains(Wide(name)))
            replaced = name;
        else if (!inPlan(name))
            untouched = name;
    }
    ASSERT_FALSE(replaced.empty());
    ASSERT_FALSE(untouched.empty());
    const std::string modified = "Protected software file was modified: ";
    const std::string reinstall =
        ". Reinstall the official Vantrel setup. Support: " + kPhone + ".";
    const std::string planted = "vantrel-helper.dll";

    // The rollback of each stops short of saying restored: a changed file
    // that the update replaced is neither its nor the previous one, and the
    // other two leave a folder that is no signed release after the restore.
    const std::string unverified =
        "Update recovery needs attention: the restored folder is not the previous signed "
        "release. ";
    struct Row {
        const char* what;
        std::string changedLate;  // the file changed after the replacement
        std::string plantedDll;   // a library the release does not list, there before the run
        std::string error;
    };
    const Row rows[] = {
        {"a replaced file changed", replaced, "",
         kRecoveryNeedsAttention + "Unexpected file blocks safe update recovery: " + replaced +
             ". Contact support before changing files: " + kPhone + "."},
        {"a file outside the plan changed", untouched, "",
         unverified + modified + untouched + reinstall},
        // Neither the plan nor the stage looks at files the manifests do not list.
        {"an unlisted library beside the programs", "", planted,
         unverified +
             "An unapproved DLL was added to the Vantrel folder. Remove it or reinstall in a "
             "clean folder. Support: " +
             kPhone + "."},
    };
    for (const Row& row : rows) {
        if (&row != rows) {
            vantreltest::RemoveTree(folder_);
            updatertest::CopyFolder(installed_, folder_);
        }
        if (!row.plantedDll.empty())
            WriteBytes(Path(row.plantedDll), "MZ not listed anywhere");
        lateChange = {.lastStaged = L"\\stage\\" + Wide(planned.back()),
                      .target = row.changedLate.empty() ? L"" : Path(row.changedLate)};
        {
            const updatertest::WatchNativeFileCalls hook(
                [](const NativeFileCall&) { return static_cast<DWORD>(ERROR_SUCCESS); },
                &ChangeAfterMove);
            EXPECT_EQ(Install(), row.error) << row.what;
        }

        // The journal stays for the next run; a file the journal does not
        // name cannot be restored and stays as it was found.
        EXPECT_EQ(lateChange.changed, !row.changedLate.empty()) << row.what;
        EXPECT_TRUE(vantreltest::Exists(WorkFolder() + L"\\journal.dat")) << row.what;
        if (!row.changedLate.empty() && !inPlan(row.changedLate)) {
            EXPECT_NE(DigestOf(ReadBytes(Path(row.changedLate))), before_.at(Wide(row.changedLate)))
                << row.what;
        }
        EXPECT_NE(progress_.back(),
                  L"Previous software files restored. Your charts, licence and jobs are unchanged.")
            << row.what;

        // Put right (the changed file back as released, the library
        // removed), the next run restores every planned file.
        if (!row.changedLate.empty())
            CopyFileW((installed_ + L"\\" + Wide(row.changedLate)).c_str(),
                      Path(row.changedLate).c_str(), FALSE);
        if (!row.plantedDll.empty())
            DeleteFileW(Path(row.plantedDll).c_str());
        progress_.clear();
        EXPECT_EQ(ErrorOf([&] {
                      RecoverInterruptedUpdate(
                          folder_, [this](const std::wstring& text) { progress_.push_back(text); });
                  }),
                  "")
            << row.what;
        EXPECT_EQ(StateOf(folder_), before_) << row.what;
        EXPECT_FALSE(progress_.empty()) << row.what;
        if (!progress_.empty()) {
            EXPECT_EQ(progress_.back(),
                      L"Previous software files restored. Your charts, "
                      L"licence and jobs are unchanged.")
                << row.what;
        }
    }
}

namespace {

// Looks at the installation at each change a recovery depends on, just before
// the change is made, and notes every moment at which an interruption would
// leave a state that recovery cannot bring back.
struct OrderWatch {
    std::function<std::string(const std::wstring& call, const std::wstring& path)> check;
    std::vector<std::string> faults;
};
OrderWatch orderWatch;

void Watch(const wchar_t* call, const wchar_t* path) {
    const std::string fault = orderWatch.check(call, path);
    if (!fault.empty())
        orderWatch.faults.push_back(fault);
}

// Renames, and deletions of files and folders alike.
DWORD WatchedChange(const NativeFileCall& call) {
    if (call.kind == NativeFileCall::Kind::kRename) {
        Watch(L"move from", call.source.c_str());
        Watch(L"move to", call.Target().c_str());
    } else if (call.kind == NativeFileCall::Kind::kDelete) {
        Watch(L"delete", call.source.c_str());
    }
    return ERROR_SUCCESS;
}

}  // namespace

TEST_F(UpdateInstallation, EveryChangeFindsWhatARecoveryAtThatMomentNeeds) {
    const std::wstring journal = WorkFolder() + L"\\journal.dat";
    const std::wstring backups = WorkFolder() + L"\\backup\\";
    const std::wstring stage = WorkFolder() + L"\\stage\\";
    const auto backedUp = [&] {
        FolderState state;
        for (const std::string& name : PlannedNames())
            if (before_.contains(Wide(name)))
                state[Wide(name)] = before_.at(Wide(name));
        return state;
    }();
    const auto outsideWorkFolder = [this] {
        FolderState state = StateOf(folder_);
        std::erase_if(
            state, [](const auto& entry) { return entry.first.starts_with(L".vantrel-update"); });
        return state;
    };
    bool committed = false;
    orderWatch = {
        .check = [&](const std::wstring& call, const std::wstring& path) -> std::string {
            // The journal names backups that are all there, complete.
            if (call == L"move to" && path == journal &&
                StateOf(WorkFolder() + L"\\backup") != backedUp)
                return "the journal came before the backups";
            // No installed file changes without the journal.
            if (call == L"move from" && path.starts_with(stage) && !vantreltest::Exists(journal))
                return "a file was replaced without the journal";
            // The commit comes once the next release and its update texts are in
            // place.
            if (call == L"delete" && path == journal) {
                committed = true;
                if (outsideWorkFolder() != after_)
                    return "the commit came before the update was complete";
            }
            // Backups go only with the journal gone.
            if (call == L"delete" && path.starts_with(backups) && !committed)
                return "a backup went before the commit";
            return "";
        },
        .faults = {}};
    {
        const updatertest::WatchNativeFileCalls watch(&WatchedChange);
        EXPECT_EQ(Install(), "");
    }
    EXPECT_TRUE(committed);
    EXPECT_EQ(orderWatch.faults, std::vector<std::string>{});
    EXPECT_EQ(StateOf(folder_), after_);
}

namespace {

// Refuses the rename that puts the update's signature text into the
// installation folder: the last replacement before the result is checked.
DWORD RefuseTheSignatureTextInPlace(const NativeFileCall& call) {
    const std::wstring target = call.Target();
    return call.kind == NativeFileCall::Kind::kRename &&
                   target.ends_with(L"\\vantrel-update.sig") &&
                   target.find(L"\\.vantrel-update\\") == std::wstring::npos
               ? static_cast<DWORD>(ERROR_ACCESS_DENIED)
               : ERROR_SUCCESS;
}

}  // namespace

TEST_F(UpdateInstallation, ARolledBackUpdateLeavesTheRecordOfTheReleaseInPlace) {
    // Without a record before, none after.
    {
        const updatertest::WatchNativeFileCalls refuse(&RefuseTheSignatureTextInPlace);
        EXPECT_EQ(Install(), kCannotReplace);
    }
    EXPECT_EQ(StateOf(folder_), before_);

    // Updated to the next release, then a later update of the same files
    // fails: the record stays the one of the release that is installed.
    EXPECT_EQ(Install(), "");
    const std::string reverted = PlannedNames().front();
    ASSERT_TRUE(before_.contains(Wide(reverted)));
    CopyFileW((installed_ + L"\\" + Wide(reverted)).c_str(), Path(reverted).c_str(), FALSE);
    const FolderState updated = StateOf(folder_);
    std::string laterText = manifest_.text;
    const std::size_t minimum = laterText.find("\nminimum=");
    ASSERT_NE(minimum, std::string::npos);
    laterText.replace(minimum, laterText.find('\n', minimum + 1) - minimum, "\nminimum=7.0");
    const UpdateManifest later = Resigned(laterText);
    ASSERT_NE(later.signature, manifest_.signature);
    {
        const updatertest::WatchNativeFileCalls refuse(&RefuseTheSignatureTextInPlace);
        EXPECT_EQ(Install(later), kCannotReplace);
    }
    EXPECT_EQ(StateOf(folder_), updated);
    EXPECT_EQ(ReadBytes(Path("vantrel-update.dat")), manifest_.text);
    EXPECT_EQ(ReadBytes(Path("vantrel-update.sig")), manifest_.signature);
    // And it installs once nothing is in the way.
    EXPECT_EQ(Install(later), "");
    EXPECT_EQ(ReadBytes(Path("vantrel-update.dat")), later.text);
    EXPECT_EQ(ReadBytes(Path("vantrel-update.sig")), later.signature);
}

TEST_F(UpdateInstallation, AProgressReportThatFailsAfterTheCommitLeavesASuccess) {
    onProgress_ = [](const std::wstring& text) {
        if (text == kInstalled)
            throw std::bad_alloc();
    };
    EXPECT_EQ(Install(), "");
    EXPECT_EQ(progress_.back(), kInstalled);
    EXPECT_EQ(StateOf(folder_), after_);
    EXPECT_FALSE(vantreltest::Exists(WorkFolder()));
}

namespace {

// Windows refuses to open a read-only file for writing and to rename over
// it; Wine, run as root, does both. This restores the refusals.
DWORD RefuseWritingReadOnlyFiles(const NativeFileCall& call) {
    if (call.kind == NativeFileCall::Kind::kRename)
        return RefuseRenamesOverReadOnlyTargets(call);
    if (call.kind != NativeFileCall::Kind::kCreate ||
        (call.access & (GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA)) == 0)
        return ERROR_SUCCESS;
    return RefuseIfReadOnly(call.Target());
}

}  // namespace

TEST_F(UpdateInstallation, AReadOnlyFileOfThePlanIsReplaced) {
    const std::string changed = PlannedNames().front();
    ASSERT_TRUE(before_.contains(Wide(changed)));
    SetReadOnly(Path(changed), true);
    {
        const updatertest::WatchNativeFileCalls refuse(&RefuseWritingReadOnlyFiles);
        EXPECT_EQ(Install(), "");
    }
    EXPECT_EQ(StateOf(folder_), after_);
    EXPECT_FALSE(ReadOnly(Path(changed)));
    EXPECT_FALSE(vantreltest::Exists(WorkFolder()));
}

namespace {

ULONGLONG reportedFreeBytes = 0;

BOOL WINAPI ReportedFreeSpace(LPCWSTR, PULARGE_INTEGER available, PULARGE_INTEGER total,
                              PULARGE_INTEGER free) {
    for (PULARGE_INTEGER value : {available, total, free})
        if (value)
            value->QuadPart = reportedFreeBytes;
    return TRUE;
}

}  // namespace

TEST_F(UpdateInstallation, AFullDriveStopsTheUpdateBeforeAnythingIsWrittenAndSaysWhatItNeeds) {
    // The volume of the test reports the host's free space; this reports less.
    const vantreltest::ImportHook freeSpace(L"kernel32.dll", "GetDiskFreeSpaceExW",
                                            reinterpret_cast<void*>(&ReportedFreeSpace));
    constexpr ULONGLONG kMegabyte = 1048576;
    const std::string drive = WideToUtf8(folder_.substr(0, 2));
    const auto refusal = [&](ULONGLONG megabytes) {
        return "This update needs " + std::to_string(megabytes) + " MB of free space on drive " +
               drive + "; free up space there and run this updater again.";
    };
    // Staged copies of the changed files and backups of the replaced ones,
    // at the least.
    ULONGLONG atLeast = 0;
    for (const std::string& name : PlannedNames()) {
        atLeast += manifest_.files.at(name).size;
        if (before_.contains(Wide(name)))
            atLeast += ReadBytes(Path(name)).size();
    }

    reportedFreeBytes = 0;
    const std::string error = Install();
    const std::string prefix = "This update needs ";
    ASSERT_TRUE(error.starts_with(prefix)) << error;
    const ULONGLONG needed = std::stoull(error.substr(prefix.size()));
    EXPECT_EQ(error, refusal(needed));
    EXPECT_GE(needed * kMegabyte, atLeast);
    EXPECT_FALSE(vantreltest::Exists(WorkFolder()));
    EXPECT_EQ(StateOf(folder_), before_);

    // One megabyte short is refused; the megabytes named are enough.
    reportedFreeBytes = (needed - 1) * kMegabyte;
    EXPECT_EQ(Install(), refusal(needed));
    EXPECT_EQ(StateOf(folder_), before_);
    reportedFreeBytes = needed * kMegabyte;
    EXPECT_EQ(Install(), "");
    EXPECT_EQ(StateOf(folder_), after_);
}
