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
#include <memory>
#include <string>
#include <vector>

#include "common/ComApartment.h"
#include "common/CommandLine.h"
#include "common/FileNames.h"
#include "common/Paths.h"
#include "common/Process.h"
#include "common/Text.h"
#include "tests/support/TestSupport.h"
#include "tests/updater/UpdaterTestSupport.h"
#include "uninstall/HeldInstallation.h"
#include "uninstall/Removal.h"
#include "updater/engine/GuardedFiles.h"
#include "updater/engine/InstalledState.h"
#include "updater/engine/Recovery.h"
#include "updater/engine/TransactionJournal.h"
#include "updater/engine/UpdaterMessages.h"

using namespace vantrel;
using updatertest::FolderState;
using updatertest::StateOf;
using vantreltest::DigestOf;
using vantreltest::Exists;
using vantreltest::ReadBytes;
using vantreltest::TempFolder;
using vantreltest::WriteBytes;

namespace {

std::wstring Wide(const std::string& name) {
    return Utf8ToWide(name, kUpdaterText);
}

DWORD RunInstallTest(const std::wstring& folder) {
    return vantreltest::RunProcess(
        QuoteArgument(vantreltest::ProgramFolder() + L"\\Vantrel Setup.exe") + L" --install-test " +
        QuoteArgument(folder) + L" --local-photo-packs " +
        QuoteArgument(updatertest::PayloadFolder()));
}

void Ignore(const std::wstring&) {}

class InterruptedUpdate : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        temp_ = std::make_unique<TempFolder>();
        scenario_ = std::make_unique<updatertest::UpdateScenario>(
            updatertest::MakeUpdateScenario(*temp_ / L"scenario"));
        // What a removal of the same installation leaves when no update
        // ever ran in it: the user's files.
        const std::wstring removed = *temp_ / L"removed";
        updatertest::CopyFolder(scenario_->installed, removed);
        RemoveInstallation(removed, false);
        removed_ = StateOf(removed);
    }
    static void TearDownTestSuite() {
        scenario_.reset();
        temp_.reset();
    }

    // A copy of the installation whose update to the next release stopped
    // right after the first file was replaced.
    static std::wstring Interrupted(const std::wstring& name) {
        const std::wstring folder = *temp_ / name;
        updatertest::CopyFolder(scenario_->installed, folder);
        const std::wstring work = UpdateWorkFolder(folder);
        CreateFolderTree(work + L"\\backup");
        CreateFolderTree(work + L"\\stage");
        const std::wstring next = updatertest::NextReleaseFolder();
        std::vector<JournalEntry> journal;
        for (const std::string& changed : scenario_->changed) {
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
        const std::string& first = scenario_->changed.front();
        WriteBytes(folder + L"\\" + Wide(first), ReadBytes(next + L"\\" + Wide(first)));
        return folder;
    }
    // The first replaced file whose backup an antivirus could take.
    static std::wstring FirstBackup(const std::wstring& folder) {
        for (const std::string& changed : scenario_->changed) {
            const std::wstring backup = UpdateWorkFolder(folder) + L"\\backup\\" + Wide(changed);
            if (Exists(backup))
                return backup;
        }
        ADD_FAILURE() << "the update replaces no file";
        return {};
    }
    // The file the update adds, which the installation does not have.
    static std::wstring AddedFile(const std::wstring& folder) {
        for (const std::string& changed : scenario_->changed)
            if (!scenario_->previous.contains(Wide(changed)))
                return folder + L"\\" + Wide(changed);
        ADD_FAILURE() << "the update adds no file";
        return {};
    }

    static std::unique_ptr<TempFolder> temp_;
    static std::unique_ptr<updatertest::UpdateScenario> scenario_;
    static FolderState removed_;
    const ComApartment com_;
};

std::unique_ptr<TempFolder> InterruptedUpdate::temp_;
std::unique_ptr<updatertest::UpdateScenario> InterruptedUpdate::scenario_;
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
    };
    const auto none = [](const std::wstring&) {};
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
        {"uninstall", none, Run::kUninstall, End::kRemoved, ""},
        {"uninstall with one backup lost", backupLost, Run::kUninstall, End::kUnchanged,
         kInterruptedUpdateMessage},
    };
    int number = 0;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        const std::wstring folder = Interrupted(L"case " + std::to_wstring(++number));
        each.before(folder);
        const FolderState before = StateOf(folder);

        if (each.run == Run::kReinstall) {
            EXPECT_EQ(RunInstallTest(folder), each.end == End::kRelease ? 0u : 1u);
        } else {
            EXPECT_EQ(vantreltest::ErrorOf([&] { RemoveInstallation(folder, false); }),
                      each.refusal);
        }

        switch (each.end) {
            case End::kRelease: {
                EXPECT_EQ(StateOf(folder), scenario_->previous);
                // The next check finds nothing to recover and plans the whole
                // update, as in a folder that was never interrupted.
                EXPECT_EQ(vantreltest::ErrorOf([&] { RecoverInterruptedUpdate(folder, Ignore); }),
                          "");
                EXPECT_EQ(StateOf(folder), scenario_->previous);
                EXPECT_EQ(PlanChangedFiles(folder, scenario_->parsed, Ignore), scenario_->changed);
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
