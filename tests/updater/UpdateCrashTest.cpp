// A crash at every step: update-crash-runner.exe installs the update from the
// build's release to the next one, or recovers from an interrupted one, and
// kills its own process just before its k-th change to the file system, for
// k = 1, 2, ... until the operation completes without reaching k. After each
// crash this process, a fresh one to the crashed runner, recovers; then the
// folder must be a complete signed release - the previous one when the crash
// came before the journal was deleted, the next one after - with nothing of
// the other release, no work folder and the user's files as they were.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "common/FileNames.h"
#include "common/CommandLine.h"
#include "common/Text.h"
#include "common/Signature.h"
#include "common/Error.h"
#include "common/InstallFolder.h"
#include "common/ReleaseManifest.h"
#include "protection/VerifiedRelease.h"
#include "tests/support/TestSupport.h"
#include "tests/updater/CrashRunner.h"
#include "tests/updater/UpdaterTestSupport.h"
#include "updater/engine/GuardedFiles.h"
#include "updater/engine/Recovery.h"
#include "updater/engine/UpdateManifest.h"

using namespace vantrel;
using updatertest::FolderState;
using updatertest::StateOf;
using vantreltest::ReadBytes;
using vantreltest::TempFolder;
using vantreltest::WriteBytes;

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// A crashed atomic write of an update text or the marker leaves its
// temporary file (name, dot, 16 hex digits, ".tmp") in the installation
// folder: no release file, and nothing reads it.
bool IsAtomicWriteLeftover(const std::wstring& name) {
    for (const wchar_t* target :
         {L"vantrel-update.dat.", L"vantrel-update.sig.", L"vantrel-install.marker."}) {
        const std::wstring prefix = target;
        if (name.size() == prefix.size() + 20 && name.starts_with(prefix) &&
            name.ends_with(L".tmp") &&
            std::all_of(name.begin() + prefix.size(), name.end() - 4, [](wchar_t c) {
                return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f');
            }))
            return true;
    }
    return false;
}

class UpdateCrash : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        suite_ = std::make_unique<TempFolder>();
        scenario_ = updatertest::MakeUpdateScenario(suite_->Path());
    }
    static void TearDownTestSuite() { suite_.reset(); }

    void SetUp() override { folder_ = temp_ / L"Vantrel Tessivo Server"; }

    // A fresh copy of the installation.
    void FreshInstallation() {
        vantreltest::RemoveTree(folder_);
        updatertest::CopyFolder(scenario_.installed, folder_);
    }

    DWORD RunRunner(const std::wstring& arguments) {
        return vantreltest::RunProcess(
            QuoteArgument(vantreltest::ProgramFolder() + L"\\update-crash-runner.exe") + L" " +
            arguments);
    }
    DWORD RunInstall(unsigned long long crashAt) {
        return RunRunner(L"install " + QuoteArgument(folder_) + L" " +
                         QuoteArgument(scenario_.cache) + L" " + QuoteArgument(scenario_.manifest) +
                         L" " + QuoteArgument(scenario_.signature) + L" " +
                         std::to_wstring(crashAt) + L" " + QuoteArgument(Log()));
    }
    DWORD RunRecover(unsigned long long crashAt) {
        return RunRunner(L"recover " + QuoteArgument(folder_) + L" " + std::to_wstring(crashAt) +
                         L" " + QuoteArgument(Log()));
    }
    std::wstring Log() const { return temp_ / L"changes.log"; }

    // The changes of an operation that ran to its end.
    std::vector<std::string> Changes() const { return Lines(ReadBytes(Log())); }

    // Recovers in this process, then checks the folder against the release
    // it must hold. The update texts are no part of the transaction: after a
    // rollback they may hold the next release's manifest pair.
    void RecoverAndExpect(bool nextRelease, const std::string& point) {
        EXPECT_EQ(vantreltest::ErrorOf(
                      [&] { RecoverInterruptedUpdate(folder_, [](const std::wstring&) {}); }),
                  "")
            << point;
        const std::string version = nextRelease ? scenario_.parsed.version : settings::kVersion;
        std::set<std::string> verified;
        try {
            verified = vantrelprotection::OpenVerifiedRelease(folder_, BuiltInReleaseKey(), version,
                                                              kMainProgramName.narrow)
                           ->approvedNames;
        } catch (const Error& error) {
            ADD_FAILURE() << point << ": " << error.what();
        }
        // The files of the signed release were just read and found as
        // released; the rest is read here.
        const auto isVerified = [&verified](const std::wstring& path) {
            return verified.contains(LowerAsciiLetters(WideToUtf8(path)));
        };
        FolderState state = StateOf(folder_, isVerified);
        for (auto entry = state.begin(); entry != state.end();) {
            if (IsAtomicWriteLeftover(entry->first)) {
                ++leftovers_;
                entry = state.erase(entry);
            } else {
                ++entry;
            }
        }
        FolderState expected = nextRelease ? scenario_.next : scenario_.previous;
        for (auto& [path, digest] : expected)
            if (isVerified(path))
                digest = "known";
        if (!nextRelease)
            for (const wchar_t* text : {L"vantrel-update.dat", L"vantrel-update.sig"})
                if (state.contains(text))
                    expected[text] = scenario_.next.at(text);
        EXPECT_EQ(state, expected) << point;
    }

    // The changes of a whole installation, from a fresh copy.
    std::vector<std::string> WholeInstallation() {
        FreshInstallation();
        EXPECT_EQ(RunInstall(0), 0u);
        return Changes();
    }
    // The position (1-based) of the change that commits: the journal's deletion.
    static std::size_t CommitPoint(const std::vector<std::string>& changes) {
        const auto commit = std::find_if(changes.begin(), changes.end(), [](const std::string& c) {
            return c.starts_with("DeleteFileW ") && c.ends_with("\\.vantrel-update\\journal.dat");
        });
        EXPECT_NE(commit, changes.end());
        return static_cast<std::size_t>(commit - changes.begin()) + 1;
    }

    // Installs with a crash at every change in turn; returns the number of
    // changes of a whole installation.
    std::size_t CrashAtEveryChangeOfTheInstallation() {
        const std::vector<std::string> changes = WholeInstallation();
        // Crashing before change k leaves k - 1 changes made.
        const std::size_t commitPoint = CommitPoint(changes);
        for (std::size_t k = 1;; ++k) {
            FreshInstallation();
            const DWORD code = RunInstall(k);
            if (code == 0) {
                EXPECT_EQ(k, changes.size() + 1) << "the same changes every time";
                RecoverAndExpect(true, "completed");
                break;
            }
            const std::string point =
                "crash before change " + std::to_string(k) + ": " + changes.at(k - 1);
            EXPECT_EQ(code, updatertest::kCrashed) << point;
            RecoverAndExpect(k > commitPoint, point);
            if (HasFailure() || k > changes.size())
                break;
        }
        return changes.size();
    }

    // Brings the installation to an interrupted state with the crash before
    // the given change of an installation, then crashes its recovery at
    // every change in turn, each time from a copy of that state; returns the
    // recovery's number of changes.
    std::size_t CrashAtEveryChangeOfTheRecovery(std::size_t installCrash) {
        FreshInstallation();
        EXPECT_EQ(RunInstall(installCrash), updatertest::kCrashed);
        const std::wstring interrupted = temp_ / L"interrupted";
        updatertest::CopyFolder(folder_, interrupted);
        const auto fromInterrupted = [&] {
            vantreltest::RemoveTree(folder_);
            updatertest::CopyFolder(interrupted, folder_);
        };
        EXPECT_EQ(RunRecover(0), 0u);
        const std::vector<std::string> changes = Changes();
        for (std::size_t k = 1;; ++k) {
            fromInterrupted();
            const DWORD code = RunRecover(k);
            if (code == 0) {
                EXPECT_EQ(k, changes.size() + 1);
                RecoverAndExpect(false, "recovery completed");
                break;
            }
            const std::string point =
                "recovery crash before change " + std::to_string(k) + ": " + changes.at(k - 1);
            EXPECT_EQ(code, updatertest::kCrashed) << point;
            RecoverAndExpect(false, point);
            if (HasFailure() || k > changes.size())
                break;
        }
        return changes.size();
    }

    static std::unique_ptr<TempFolder> suite_;
    static updatertest::UpdateScenario scenario_;

    TempFolder temp_;
    std::wstring folder_;
    std::size_t leftovers_ = 0;
};

std::unique_ptr<TempFolder> UpdateCrash::suite_;
updatertest::UpdateScenario UpdateCrash::scenario_;

}  // namespace

TEST_F(UpdateCrash, AtEveryChangeOfAnInstallation) {
    const std::size_t points = CrashAtEveryChangeOfTheInstallation();
    std::printf(
        "installation: %zu crash points and the completed run; %zu left a temporary "
        "file of an update text or the marker\n",
        points, leftovers_);
}

TEST_F(UpdateCrash, AtEveryChangeOfARecoveryAfterEveryFileWasReplaced) {
    // The crash came just before the commit: every file replaced, the update
    // texts written, the journal still there. This recovery restores every
    // file of the journal, so it makes every kind of change a recovery makes.
    const std::size_t points = CrashAtEveryChangeOfTheRecovery(CommitPoint(WholeInstallation()));
    std::printf("recovery of a complete replacement: %zu crash points\n", points);
}
