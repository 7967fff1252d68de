// Recovery of an interrupted update against an installation that the real
// "Vantrel Setup.exe --install-test" made, with journals and backups laid out
// as an interrupted installation leaves them.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/Error.h"
#include "common/InstallFolder.h"
#include "tests/support/TestSupport.h"
#include "tests/updater/UpdaterTestSupport.h"
#include "updater/transaction/Recovery.h"
#include "updater/transaction/UpdaterMessages.h"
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

const std::string kInvalidJournal =
    std::string("Update recovery journal is invalid. Contact support: ") + settings::kSupportPhone +
    ".";
const std::string kInvalidEntry = "Invalid update recovery entry.";
const std::string kUnsafeEntry = "Unsafe update recovery entry.";
const std::string kInvalidSize = "Invalid update metadata size.";
const std::string kBackupDamaged =
    "Update backup is damaged. Contact support before changing files.";
const std::string kCannotReplace =
    "Cannot replace software files. Close all Vantrel windows and retry. For a protected "
    "installation folder, run the updater as administrator.";
const std::wstring kRestoring =
    L"Restoring the previous working software after an interrupted update...";
const std::wstring kRestored =
    L"Previous software files restored. Your charts, licence and jobs are unchanged.";
constexpr char kHeader[] = "VANTREL-TRANSACTION-1\n";
// Files an update adds: the installation has none of them.
constexpr char kAddedModel[] = "vantrel-extra.onnx";
constexpr char kAddedRoster[] = "sample-new-roster.csv";

std::string Installed(const std::string& name) {
    return ReadBytes(updatertest::PayloadFolder() + L"\\" + Utf8ToWide(name, kUpdaterText));
}

// What the interrupted update was putting in place.
std::string NewContent(const std::string& name) {
    return "update 7.81 of " + name;
}

std::string Line(const std::string& name, const std::string& previous, const std::string& next) {
    return name + "\t" + previous + "\t" + next + "\n";
}

// The entry of a replaced file, as the installation writes it.
std::string Replaced(const std::string& name) {
    return Line(name, DigestOf(Installed(name)), DigestOf(NewContent(name)));
}

std::string Added(const std::string& name) {
    return Line(name, "missing", DigestOf(NewContent(name)));
}

// A journal of these entry lines, closed with their count as the
// installation closes it.
std::string Journal(const std::string& lines) {
    return kHeader + lines + "VANTREL-TRANSACTION-END\t" +
           std::to_string(std::count(lines.begin(), lines.end(), '\n')) + "\n";
}

class Recovery : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_ = updatertest::InstallSuiteInstallation(temp_);
        installed_ = StateOf(folder_);
    }
    static void TearDownTestSuite() { temp_.reset(); }
    void SetUp() override { Restore(); }
    void TearDown() override { Restore(); }

    static void Restore() {
        vantreltest::RemoveTree(WorkFolder());
        for (const char* name : {"ggml.dll", "llama.dll", "ggml-base.dll"})
            WriteBytes(Path(name), Installed(name));
        for (const char* name : {kAddedModel, kAddedRoster})
            vantreltest::RemoveTree(Path(name));
    }
    static std::wstring Path(const std::string& name) {
        return JoinPath(folder_, Utf8ToWide(name, kUpdaterText));
    }
    static std::wstring WorkFolder() { return UpdateWorkFolder(folder_); }
    static std::wstring Backup(const std::string& name) {
        return WorkFolder() + L"\\backup\\" + Utf8ToWide(name, kUpdaterText);
    }
    // An installation interrupted half-way: the journal, a backup of every
    // replaced file, and the new content already in place for some of them.
    static void Interrupted(const std::string& journal,
                            const std::vector<std::string>& backedUp = {},
                            const std::vector<std::string>& replaced = {}) {
        CreateFolderTree(WorkFolder() + L"\\backup");
        CreateFolderTree(WorkFolder() + L"\\stage");
        for (const std::string& name : backedUp)
            WriteBytes(Backup(name), Installed(name));
        for (const std::string& name : replaced)
            WriteBytes(Path(name), NewContent(name));
        WriteBytes(WorkFolder() + L"\\journal.dat", journal);
    }
    // The recovery's sentence ("" on success), with the progress it posted.
    std::string Recover() {
        progress_.clear();
        return ErrorOf([this] {
            RecoverInterruptedUpdate(
                folder_, [this](const std::wstring& text) { progress_.push_back(text); });
        });
    }

    // Recovery refuses before it touches a file: nothing changes, the journal and
    // the backups stay for support, and nothing is reported as restoring.
    void ExpectRefusedWithoutChange(const std::string& error, const char* what) {
        const FolderState before = StateOf(folder_);
        EXPECT_EQ(Recover(), error) << what;
        EXPECT_EQ(StateOf(folder_), before) << what;
        EXPECT_TRUE(progress_.empty()) << what;
        Restore();
    }

    static std::unique_ptr<TempFolder> temp_;
    static std::wstring folder_;
    static FolderState installed_;
    std::vector<std::wstring> progress_;
};

std::unique_ptr<TempFolder> Recovery::temp_;
std::wstring Recovery::folder_;
FolderState Recovery::installed_;

}  // namespace

TEST_F(Recovery, AJournalOrBackupThatFailsValidationChangesNothing) {
    // Each journal follows a valid entry whose file the interruption had
    // replaced: that file must stay as the interruption left it.
    const std::string valid = Replaced("ggml.dll");
    std::string hundredAdded;
    for (int i = 0; i < 100; ++i)
        hundredAdded += Added("extra-" + std::to_string(i) + ".dll");
    struct Row {
        const char* what;
        std::string journal;
        std::string error;
    };
    const Row rows[] = {
        {"CR LF first line", "VANTREL-TRANSACTION-1\r\n" + valid, kInvalidJournal},
        {"another format", "VANTREL-TRANSACTION-2\n" + valid, kInvalidJournal},
        {"no second TAB", Journal(valid + "llama.dll\t" + DigestOf(Installed("llama.dll")) + "\n"),
         kInvalidEntry},
        {"an empty line", Journal(valid + "\n"), kInvalidEntry},
        {"a backslash in a name",
         Journal(valid + Line("..\\llama.dll", std::string(64, 'a'), std::string(64, 'b'))),
         kUnsafeEntry},
        {"a parent-folder name",
         Journal(valid + Line("..", std::string(64, 'a'), std::string(64, 'b'))), kUnsafeEntry},
        {"a name no update may touch", Journal(valid + Added("notes.txt")), kUnsafeEntry},
        {"an upper-case digest",
         Journal(valid + Line("llama.dll", DigestOf(Installed("llama.dll")), std::string(64, 'B'))),
         kUnsafeEntry},
        {"a name twice", Journal(valid + Replaced("ggml.dll")), kUnsafeEntry},
        {"101 entries", Journal(valid + hundredAdded), kUnsafeEntry},
        {"an empty journal", "", kInvalidSize},
        {"a journal of 65,537 bytes", kHeader + valid + std::string(65537 - 22 - valid.size(), 'x'),
         kInvalidSize},
    };
    for (const Row& row : rows) {
        Interrupted(row.journal, {"ggml.dll"}, {"ggml.dll"});
        ExpectRefusedWithoutChange(row.error, row.what);
    }
}

TEST_F(Recovery, ADamagedOrMissingBackupStopsRecoveryBeforeAnyFileChanges) {
    struct Row {
        const char* what;
        std::function<void()> damage;
        std::string error;
    };
    const std::string phone = std::string(settings::kSupportPhone) + ".";
    const Row rows[] = {
        {"altered", [] { WriteBytes(Backup("llama.dll"), NewContent("llama.dll")); },
         kBackupDamaged},
        {"cut short", [] { WriteBytes(Backup("llama.dll"), Installed("llama.dll").substr(1)); },
         kBackupDamaged},
        {"missing", [] { DeleteFileW(Backup("llama.dll").c_str()); },
         "Protected software file is missing, changed or in use: llama.dll. Close Vantrel and "
         "reinstall the official setup. Support: " +
             phone},
        {"a folder",
         [] {
             DeleteFileW(Backup("llama.dll").c_str());
             CreateDirectoryW(Backup("llama.dll").c_str(), nullptr);
         },
         "Protected software file is missing, changed or in use: llama.dll. Close Vantrel and "
         "reinstall the official setup. Support: " +
             phone},
    };
    for (const Row& row : rows) {
        // The damaged backup is the second entry's; the first one's file was
        // replaced already and stays replaced.
        Interrupted(Journal(Replaced("ggml.dll") + Replaced("llama.dll")),
                    {"ggml.dll", "llama.dll"}, {"ggml.dll", "llama.dll"});
        row.damage();
        ExpectRefusedWithoutChange(row.error, row.what);
    }
}

TEST_F(Recovery, EveryEntryGetsItsPreviousStateBackAndTheWorkFolderGoes) {
    // Replaced; not reached yet (still the previous file); gone (the
    // interruption came between a tool's delete and its copy); added and in
    // place; added but not reached yet. A restore copy and a staged file are
    // left over from earlier attempts.
    Interrupted(Journal(Replaced("ggml.dll") + Replaced("llama.dll") + Replaced("ggml-base.dll") +
                        Added(kAddedModel) + Added(kAddedRoster)),
                {"ggml.dll", "llama.dll", "ggml-base.dll"}, {"ggml.dll", kAddedModel});
    DeleteFileW(Path("ggml-base.dll").c_str());
    WriteBytes(WorkFolder() + L"\\restore.tmp", "half a copy");
    WriteBytes(WorkFolder() + L"\\stage\\ggml.dll", NewContent("ggml.dll"));

    // The file that already holds its previous content is held open by
    // another process sharing only reads: renaming over it would fail, and a
    // rewrite would change its identity.
    const vantreltest::FileIdentity untouched = IdentityOf(Path("llama.dll"));
    {
        vantreltest::HeldFile held(Path("llama.dll"));
        EXPECT_EQ(Recover(), "");
    }
    EXPECT_EQ(IdentityOf(Path("llama.dll")), untouched);
    EXPECT_EQ(StateOf(folder_), installed_);
    EXPECT_EQ(progress_, (std::vector<std::wstring>{kRestoring, kRestored}));

    // Nothing is left to do the second time.
    EXPECT_EQ(Recover(), "");
    EXPECT_TRUE(progress_.empty());
    EXPECT_EQ(StateOf(folder_), installed_);
}

TEST_F(Recovery, AJournalWithItsFirstLineAloneRestoresNothing) {
    Interrupted(Journal(""), {"ggml.dll"});
    EXPECT_EQ(Recover(), "");
    EXPECT_EQ(progress_, (std::vector<std::wstring>{kRestoring, kRestored}));
    EXPECT_EQ(StateOf(folder_), installed_);
}

TEST_F(Recovery, WithoutAJournalOnlyTheWorkFolderGoes) {
    // An installation that stopped while staging or backing up.
    CreateFolderTree(WorkFolder() + L"\\backup");
    CreateFolderTree(WorkFolder() + L"\\stage");
    WriteBytes(WorkFolder() + L"\\stage\\ggml.dll", NewContent("ggml.dll"));
    WriteBytes(Backup("ggml.dll"), Installed("ggml.dll"));
    EXPECT_EQ(Recover(), "");
    EXPECT_TRUE(progress_.empty());
    EXPECT_EQ(StateOf(folder_), installed_);
    // And without a work folder there is nothing to do.
    EXPECT_EQ(Recover(), "");
    EXPECT_EQ(StateOf(folder_), installed_);
}

TEST_F(Recovery, AFileThatIsNeitherTheUpdatesNorThePreviousStopsRecoveryBeforeAnyChange) {
    // The first entry's file was replaced and would be restored; the file
    // behind a later entry holds something else: a reinstall of another
    // release put it there, or the user saved a file of that name.
    struct Row {
        const char* what;
        std::string name;
        std::string content;
    };
    const Row rows[] = {
        {"an added name holding the user's own file", kAddedModel, "the user's own model"},
        {"a replaced file holding another release", "llama.dll", "llama.dll of release 7.90"},
    };
    for (const Row& row : rows) {
        Interrupted(Journal(Replaced("ggml.dll") + Added(kAddedModel) + Replaced("llama.dll")),
                    {"ggml.dll", "llama.dll"}, {"ggml.dll"});
        WriteBytes(Path(row.name), row.content);
        const FolderState before = StateOf(folder_);
        EXPECT_EQ(Recover(),
                  "Unexpected file blocks safe update recovery: " + row.name +
                      ". Contact support before changing files: " + settings::kSupportPhone + ".")
            << row.what;
        EXPECT_EQ(StateOf(folder_), before) << row.what;
        EXPECT_TRUE(progress_.empty()) << row.what;

        // Once the file is the update's again, or gone, recovery completes.
        if (row.name == kAddedModel)
            WriteBytes(Path(row.name), NewContent(row.name));
        else
            DeleteFileW(Path(row.name).c_str());
        EXPECT_EQ(Recover(), "") << row.what;
        EXPECT_EQ(StateOf(folder_), installed_) << row.what;
    }
}

TEST_F(Recovery, AJournalCutShortAtALineIsRefusedBeforeAnyChange) {
    // Written whole, the journal lists three replaced files; a volume without
    // a metadata log, or a disk error, can keep only its first lines.
    const std::string whole =
        Journal(Replaced("ggml.dll") + Replaced("llama.dll") + Replaced("ggml-base.dll"));
    const std::string kInvalid = kInvalidJournal;
    for (std::size_t end = whole.find('\n'); end + 1 < whole.size();
         end = whole.find('\n', end + 1)) {
        Interrupted(whole.substr(0, end + 1), {"ggml.dll", "llama.dll", "ggml-base.dll"},
                    {"ggml.dll", "llama.dll", "ggml-base.dll"});
        ExpectRefusedWithoutChange(kInvalid, whole.substr(0, end + 1).c_str());
    }
    Interrupted(whole, {"ggml.dll", "llama.dll", "ggml-base.dll"},
                {"ggml.dll", "llama.dll", "ggml-base.dll"});
    EXPECT_EQ(Recover(), "");
    EXPECT_EQ(StateOf(folder_), installed_);
}

TEST_F(Recovery, AFolderThatDoesNotVerifyAsThePreviousReleaseKeepsItsJournal) {
    // A program the journal does not name was changed meanwhile: every
    // listed file comes back, but the folder is no signed release.
    Interrupted(Journal(Replaced("ggml.dll") + Added(kAddedModel)), {"ggml.dll"},
                {"ggml.dll", kAddedModel});
    const std::string original = Installed("llama.dll");
    WriteBytes(Path("llama.dll"), "changed by someone");
    EXPECT_EQ(Recover(),
              "Update recovery needs attention: the restored folder is not the previous signed "
              "release. Protected software file was modified: llama.dll. Reinstall the official "
              "Vantrel setup. Support: " +
                  std::string(settings::kSupportPhone) + ".");
    EXPECT_EQ(progress_, std::vector<std::wstring>{kRestoring});
    EXPECT_TRUE(vantreltest::Exists(WorkFolder() + L"\\journal.dat"));
    EXPECT_TRUE(vantreltest::Exists(Backup("ggml.dll")));
    EXPECT_EQ(ReadBytes(Path("ggml.dll")), Installed("ggml.dll"));
    EXPECT_FALSE(vantreltest::Exists(Path(kAddedModel)));

    // Put right, the next run completes and says so.
    WriteBytes(Path("llama.dll"), original);
    EXPECT_EQ(Recover(), "");
    EXPECT_EQ(progress_, (std::vector<std::wstring>{kRestoring, kRestored}));
    EXPECT_EQ(StateOf(folder_), installed_);
}

TEST_F(Recovery, AFileThatCannotBeReplacedKeepsTheJournalForTheNextRun) {
    Interrupted(Journal(Replaced("ggml.dll") + Replaced("llama.dll")), {"ggml.dll", "llama.dll"},
                {"ggml.dll", "llama.dll"});
    {
        vantreltest::HeldFile held(Path("llama.dll"));
        EXPECT_EQ(Recover(), kCannotReplace);
    }
    EXPECT_TRUE(vantreltest::Exists(WorkFolder() + L"\\journal.dat"));
    EXPECT_EQ(ReadBytes(Path("ggml.dll")), Installed("ggml.dll"));
    EXPECT_EQ(ReadBytes(Path("llama.dll")), NewContent("llama.dll"));
    EXPECT_EQ(Recover(), "");
    EXPECT_EQ(StateOf(folder_), installed_);
}

TEST_F(Recovery, AWorkFolderReachedThroughALinkIsRefused) {
    TempFolder elsewhere;
    CreateFolderTree(elsewhere / L"backup");
    WriteBytes(elsewhere / L"journal.dat", Journal(""));
    vantreltest::MakeFolderLink(WorkFolder(), elsewhere.Path());
    EXPECT_EQ(Recover(), "Update folders must be regular folders, not links/junctions.");
    EXPECT_EQ(vantreltest::FolderEntries(elsewhere.Path()),
              (std::vector<std::wstring>{L"backup", L"journal.dat"}));
    // The link goes while it still leads somewhere: Wine cannot see a dangling one.
    vantreltest::RemoveTree(WorkFolder());
}

TEST_F(Recovery, AFolderThatIsNoInstallationIsRefusedBeforeItsWorkFolderIsRead) {
    Interrupted(Journal(Replaced("ggml.dll")), {"ggml.dll"}, {"ggml.dll"});
    WriteBytes(Path("vantrel-install.marker"), "");
    const FolderState before = StateOf(folder_);
    EXPECT_EQ(Recover(),
              "This folder is not an existing Vantrel installation. Install the full setup first.");
    EXPECT_EQ(StateOf(folder_), before);
    WriteBytes(Path("vantrel-install.marker"), kInstallationMarker);
}

TEST_F(Recovery, RemovesExactlyTheTemporaryFilesOfAtomicWrites) {
    struct Row {
        const char* name;
        bool removed;
    };
    const Row rows[] = {
        {"vantrel-update.dat.0123456789abcdef.tmp", true},
        {"vantrel-update.sig.fedcba9876543210.tmp", true},
        {"vantrel-install.marker.00ff00ff00ff00ff.tmp", true},
        {"vantrel-update.dat.0123456789abcde.tmp", false},    // 15 digits
        {"vantrel-update.dat.0123456789abcdef0.tmp", false},  // 17 digits
        {"vantrel-update.sig.0123456789ABCDEF.tmp", false},   // the writer's are lower-case
        {"vantrel-update.sig.0123456789abcdeg.tmp", false},   // no hex digit
        {"vantrel-install.marker0123456789abcdef.tmp", false},
        {"vantrel-install.marker.0123456789abcdef.temp", false},
        {"vantrel-install.marker.0123456789abcdef", false},
        {"vantrel-release.dat.0123456789abcdef.tmp", false},  // written by the installer only
        {"my notes.txt.0123456789abcdef.tmp", false},
        {"0123456789abcdef.tmp", false},
    };
    // Without a work folder (a crash while the marker was written, after the
    // commit) and with the journal of an interrupted update.
    for (const bool interrupted : {false, true}) {
        for (const Row& row : rows)
            WriteBytes(Path(row.name), "half a write");
        // A folder of such a name is nobody's temporary file.
        const std::wstring folder = Path("vantrel-update.dat.aaaaaaaaaaaaaaaa.tmp");
        CreateFolderTree(folder);
        if (interrupted)
            Interrupted(Journal(Replaced("ggml.dll")), {"ggml.dll"}, {"ggml.dll"});

        EXPECT_EQ(Recover(), "") << interrupted;
        for (const Row& row : rows)
            EXPECT_EQ(vantreltest::Exists(Path(row.name)), !row.removed)
                << row.name << (interrupted ? " after an interrupted update" : "");
        EXPECT_TRUE(vantreltest::Exists(folder));
        EXPECT_EQ(ReadBytes(Path("ggml.dll")), Installed("ggml.dll"));

        for (const Row& row : rows)
            DeleteFileW(Path(row.name).c_str());
        RemoveDirectoryW(folder.c_str());
        EXPECT_EQ(StateOf(folder_), installed_);
    }
}
