// The installer and the uninstaller over an update that stopped at its first
// replacement: the real "Vantrel Setup.exe --install-test" and the removal
// in-process, against a folder the real installer made, with the journal,
// backups and stage laid out as the update engine leaves them. Each run ends
// in one complete release (or its removal), or refuses and changes nothing;
// after a reinstall the next update check plans the whole update again.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/ComApartment.h"
#include "common/CommandLine.h"
#include "common/FileNames.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "tests/support/TestSupport.h"
#include "tests/updater/ScenarioSuite.h"
#include "tests/updater/UpdaterTestSupport.h"
#include "uninstall/HeldInstallation.h"
#include "uninstall/Removal.h"
#include "updater/engine/InstalledState.h"
#include "updater/transaction/Recovery.h"
#include "updater/rules/TransactionJournal.h"
#include "updater/transaction/UpdaterMessages.h"
#include "updater/transaction/WorkFolder.h"

using namespace vantrel;
using updatertest::FolderState;
using updatertest::StateOf;
using vantreltest::DigestOf;
using vantreltest::Exists;
using vantreltest::ReadBytes;
using vantreltest::WriteBytes;

namespace {

std::wstring Wide(const std::string& name) {
    return Utf8ToWide(name, kUpdaterText);
}

DWORD RunInstallTest(const std::wstring& folder, std::string* errorOutput) {
    return vantreltest::RunProcess(
        QuoteArgument(vantreltest::ProgramFolder() + L"\\Vantrel Setup.exe") + L" --install-test " +
            QuoteArgument(folder) + L" --local-photo-packs " +
            QuoteArgument(updatertest::PayloadFolder()),
        errorOutput);
}

void Ignore(const std::wstring&) {}

class InterruptedUpdate : public updatertest::ScenarioSuite<InterruptedUpdate> {
  protected:
    static void SetUpTestSuite() {
        ScenarioSuite::SetUpTestSuite();
        // What a removal of the same installation leaves when no update
        // ever ran in it: the user's files.
        const std::wstring removed = SuiteFolder(L"removed");
        updatertest::CopyFolder(scenario_.installed, removed);
        RemoveInstallation(removed, false);
        removed_ = StateOf(removed);
    }

    // The record an earlier update left in the folder: the texts' names and
    // what they hold there.
    static std::map<std::string, std::string> EarlierRecord() {
        return {{WideToUtf8(kUpdateManifestName.wide), "the record of an earlier update"},
                {WideToUtf8(kUpdateSignatureName.wide), "its signature"}};
    }
    // The installation with the earlier update's record.
    static FolderState WithEarlierRecord(FolderState state) {
        for (const auto& [name, content] : EarlierRecord())
            state[Wide(name)] = DigestOf(content);
        return state;
    }

    // A copy of the installation whose update to the next release stopped
    // right after the first file was replaced; after an earlier update, its
    // journal also lists that update's record, which it replaces with its own.
    static std::wstring Interrupted(const std::wstring& name, bool afterEarlierUpdate) {
        const std::wstring folder = SuiteFolder(name);
        updatertest::CopyFolder(scenario_.installed, folder);
        const std::wstring work = UpdateWorkFolder(folder);
        CreateFolderTree(work + L"\\backup");
        CreateFolderTree(work + L"\\stage");
        const std::wstring next = updatertest::NextReleaseFolder();
        std::vector<JournalEntry> journal;
        if (afterEarlierUpdate) {
            const std::string nextRecord[] = {ReadBytes(scenario_.manifest),
                                              ReadBytes(scenario_.signature)};
            int text = 0;
            for (const auto& [text_name, content] : EarlierRecord()) {
                WriteBytes(folder + L"\\" + Wide(text_name), content);
                WriteBytes(work + L"\\backup\\" + Wide(text_name), content);
                journal.push_back({text_name, DigestOf(content), DigestOf(nextRecord[text++])});
            }
        }
        for (const std::string& changed : scenario_.changed) {
            const std::wstring installed = folder + L"\\" + Wide(changed);
            const std::string content = ReadBytes(next + L"\\" + Wide(changed));
            WriteBytes(work + L"\\stage\\" + Wide(changed), content);
            std::string previous = "missing";
            if (Exists(installed)) {
                previous = DigestOf(ReadBytes(installed));
                WriteBytes(work + L"\\backup\\" + Wide(changed), ReadBytes(installed));
            }
            journal.push_back({changed, previous, DigestOf(content)});
        }
        WriteBytes(work + L"\\journal.dat", JournalText(journal));
        const std::string& first = scenario_.changed.front();
        WriteBytes(folder + L"\\" + Wide(first), ReadBytes(next + L"\\" + Wide(first)));
        return folder;
    }
    // The first replaced file whose backup an antivirus could take.
    static std::wstring FirstBackup(const std::wstring& folder) {
        for (const std::string& changed : scenario_.changed) {
            const std::wstring backup = UpdateWorkFolder(folder) + L"\\backup\\" + Wide(changed);
            if (Exists(backup))
                return backup;
        }
        ADD_FAILURE() << "the update replaces no file";
        return {};
    }
    // The file the update adds, which the installation does not have.
    static std::wstring AddedFile(const std::wstring& folder) {
        for (const std::string& changed : scenario_.changed)
            if (!scenario_.previous.contains(Wide(changed)))
                return folder + L"\\" + Wide(changed);
        ADD_FAILURE() << "the update adds no file";
        return {};
    }

    static FolderState removed_;
    const ComApartment com_;
};

FolderState InterruptedUpdate::removed_;

}  // namespace

TEST_F(InterruptedUpdate, ReinstallAndUninstallEndInOneReleaseOrRefuseWithoutChange) {
    enum class Run { kReinstall, kUninstall };
    enum class End { kRelease, kRemoved, kUnchanged };
    struct Case {
        const char* what;
        std::function<void(const std::wstring& folder)> before;
        Run run;
        End end;
        std::string refusal;  // the uninstaller's sentence when it refuses
        bool afterEarlierUpdate = false;
    };
    const auto none = [](const std::wstring&) {};
    // The update's own record already in place of the earlier one.
    const auto nextRecordInPlace = [&](const std::wstring& folder) {
        WriteBytes(folder + L"\\" + kUpdateManifestName.wide, ReadBytes(scenario_.manifest));
        WriteBytes(folder + L"\\" + kUpdateSignatureName.wide, ReadBytes(scenario_.signature));
    };
    const auto backupLost = [](const std::wstring& folder) {
        ASSERT_TRUE(DeleteFileW(FirstBackup(folder).c_str()));
    };
    const Case cases[] = {
        {"reinstall", none, Run::kReinstall, End::kRelease, ""},
        {"reinstall with one backup lost", backupLost, Run::kReinstall, End::kRelease, ""},
        {"reinstall with one backup lost and the update's added file already there",
         [&](const std::wstring& folder) {
             backupLost(folder);
             const std::wstring added = AddedFile(folder);
             WriteBytes(added, ReadBytes(updatertest::NextReleaseFolder() + L"\\" +
                                         std::filesystem::path(added).filename().wstring()));
         },
         Run::kReinstall, End::kRelease, ""},
        {"reinstall with one backup lost and a file of the user's where the update adds one",
         [&](const std::wstring& folder) {
             backupLost(folder);
             WriteBytes(AddedFile(folder), "the user's own roster");
         },
         Run::kReinstall, End::kUnchanged, ""},
        {"reinstall after an earlier update, with one backup lost and the update's record in "
         "place",
         [&](const std::wstring& folder) {
             backupLost(folder);
             nextRecordInPlace(folder);
         },
         Run::kReinstall, End::kRelease, "", true},
        {"reinstall after an earlier update, with its record's backup lost too",
         [&](const std::wstring& folder) {
             backupLost(folder);
             nextRecordInPlace(folder);
             ASSERT_TRUE(DeleteFileW(
                 (UpdateWorkFolder(folder) + L"\\backup\\" + kUpdateManifestName.wide).c_str()));
         },
         Run::kReinstall, End::kRelease, "", true},
        {"reinstall after an earlier update, with one backup lost and its record untouched",
         backupLost, Run::kReinstall, End::kRelease, "", true},
        {"uninstall", none, Run::kUninstall, End::kRemoved, ""},
        {"uninstall with one backup lost", backupLost, Run::kUninstall, End::kUnchanged,
         kInterruptedUpdateMessage},
    };
    int number = 0;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        const std::wstring folder =
            Interrupted(L"case " + std::to_wstring(++number), each.afterEarlierUpdate);
        each.before(folder);
        const FolderState before = StateOf(folder);

        if (each.run == Run::kReinstall) {
            std::string errors;
            EXPECT_EQ(RunInstallTest(folder, &errors), each.end == End::kRelease ? 0u : 1u)
                << errors;
        } else {
            EXPECT_EQ(vantreltest::ErrorOf([&] { RemoveInstallation(folder, false); }),
                      each.refusal);
        }

        switch (each.end) {
            case End::kRelease: {
                // The earlier update's record stays, from its backups when the
                // interrupted update had replaced it, or goes whole; the
                // interrupted update's own record never stays.
                FolderState release = scenario_.previous;
                if (each.afterEarlierUpdate && !std::string(each.what).ends_with("lost too"))
                    release = WithEarlierRecord(release);
                EXPECT_EQ(StateOf(folder), release);
                // The next check finds nothing to recover and plans the whole
                // update, as in a folder that was never interrupted.
                EXPECT_EQ(vantreltest::ErrorOf([&] { RecoverInterruptedUpdate(folder, Ignore); }),
                          "");
                EXPECT_EQ(StateOf(folder), release);
                EXPECT_EQ(PlanChangedFiles(folder, scenario_.parsed, Ignore), scenario_.changed);
                break;
            }
            case End::kRemoved:
                EXPECT_EQ(StateOf(folder), removed_);
                break;
            case End::kUnchanged:
                EXPECT_EQ(StateOf(folder), before);
                break;
        }
    }
}
