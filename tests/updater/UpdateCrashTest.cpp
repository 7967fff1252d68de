// A crash at every step: update-crash-runner.exe installs the update from the
// build's release to the next one, recovers from an interrupted one, or
// downloads the update's changed files, and kills its own process just before
// its k-th change to the file system, for every k of a complete run's changes
// in the long run and for a sample of them in the test command (CrashPoints).
// After each crash of an installation or a recovery this process, a fresh one to the crashed runner, recovers; then
// the folder must be a complete signed release - the previous one when the
// crash came before the journal was deleted, the next one after - with
// nothing of the other release, no work folder, no other file the update
// left, and the user's files as they were. The runner also refuses any
// rename of a file written since its last flush.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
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
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"
#include "tests/updater/CrashRunner.h"
#include "tests/updater/ScenarioSuite.h"
#include "tests/updater/ServedUpdate.h"
#include "tests/updater/UpdaterTestSupport.h"
#include "updater/rules/PatchIndex.h"
#include "updater/transaction/Recovery.h"
#include "updater/rules/UpdateManifest.h"
#include "updater/transaction/UpdaterMessages.h"
#include "updater/transaction/WorkFolder.h"

using namespace vantrel;
using updatertest::FolderState;
using updatertest::StateOf;
using vantreltest::ReadBytes;
using vantreltest::TempFolder;
using vantreltest::WriteBytes;
namespace server = testserver;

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

// The change with the random part of a temporary file's name left out:
// what stays the same from run to run.
std::string WithoutRandomNames(std::string change) {
    for (std::size_t tmp = change.find(".tmp"); tmp != std::string::npos;
         tmp = change.find(".tmp", tmp + 1))
        if (tmp >= 17 && change[tmp - 17] == '.' &&
            std::all_of(change.begin() + static_cast<std::ptrdiff_t>(tmp) - 16,
                        change.begin() + static_cast<std::ptrdiff_t>(tmp),
                        [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
            change.replace(tmp - 16, 16, "*");
            tmp -= 15;
        }
    return change;
}

// The journal's deletion, by name or through a handle.
bool IsCommit(const std::string& change) {
    return (change.starts_with("DeleteFileW ") ||
            change.starts_with("SetFileInformationByHandle ")) &&
           change.ends_with("\\.vantrel-update\\journal.dat");
}

// Which changes of a run are crash points, by their position (1-based).
using Sample = std::function<std::set<std::size_t>(const std::vector<std::string>& changes)>;
std::set<std::size_t> Every(const std::vector<std::string>& changes) {
    std::set<std::size_t> every;
    for (std::size_t k = 1; k <= changes.size(); ++k)
        every.insert(k);
    return every;
}

// What tells crash points apart beyond the file: the call, a copy's piece,
// and the folder the change is made in.
std::string KindOf(const std::string& change) {
    std::string kind = change.substr(0, change.find(' '));
    if (change.find(" piece ") != std::string::npos)
        kind += " piece";
    for (const char* place : {"\\.vantrel-update\\stage\\", "\\.vantrel-update\\backup\\",
                              "\\.vantrel-update\\journal", "\\.vantrel-update"})
        if (change.find(place) != std::string::npos)
            return kind + " " + place;
    return kind;
}

// The first change of each kind, every `stride`-th change, and the changes
// next to the commit.
std::set<std::size_t> EachKindAndEvery(std::size_t stride,
                                       const std::vector<std::string>& changes) {
    std::set<std::size_t> sample;
    std::set<std::string> kinds;
    for (std::size_t k = 1; k <= changes.size(); ++k) {
        const bool nearCommit = IsCommit(changes[k - 1]) || (k > 1 && IsCommit(changes[k - 2])) ||
                                (k < changes.size() && IsCommit(changes[k]));
        if (kinds.insert(KindOf(changes[k - 1])).second || k % stride == 0 || nearCommit)
            sample.insert(k);
    }
    return sample;
}
// The test command crashes at the first change of each kind in each folder,
// the changes next to the commit and every `stride`-th change: each point
// costs two program starts and a copy and check of the whole installation.
// The long run outside it (VANTREL_EVERY_CRASH_POINT=1) crashes at every
// change.
Sample CrashPoints(std::size_t stride) {
    const char* every = std::getenv("VANTREL_EVERY_CRASH_POINT");
    if (every != nullptr && std::string_view(every) == "1")
        return Every;
    return [stride](const std::vector<std::string>& changes) {
        return EachKindAndEvery(stride, changes);
    };
}

class UpdateCrash : public updatertest::ScenarioSuite<UpdateCrash> {
  protected:
    void SetUp() override {
        folder_ = temp_ / L"Vantrel Tessivo Server";
        cache_ = temp_ / L"cache";
    }

    // A fresh copy of the installation.
    void FreshInstallation() {
        vantreltest::RemoveTree(folder_);
        updatertest::CopyFolder(scenario_.installed, folder_);
    }

    DWORD RunRunner(const std::wstring& arguments, std::string* errorOutput = nullptr) {
        return vantreltest::RunProcess(
            QuoteArgument(vantreltest::ProgramFolder() + L"\\update-crash-runner.exe") + L" " +
                arguments,
            errorOutput);
    }
    // Installs from the scenario's cache, or downloads into this test's.
    DWORD RunWithManifest(const std::wstring& mode, const std::wstring& cache,
                          unsigned long long crashAt) {
        return RunRunner(mode + L" " + QuoteArgument(folder_) + L" " + QuoteArgument(cache) + L" " +
                         QuoteArgument(scenario_.manifest) + L" " +
                         QuoteArgument(scenario_.signature) + L" " + std::to_wstring(crashAt) +
                         L" " + QuoteArgument(Log()));
    }
    DWORD RunInstall(unsigned long long crashAt) {
        return RunWithManifest(noLinks_ ? L"--no-links install" : L"install", scenario_.cache,
                               crashAt);
    }
    DWORD RunRecover(unsigned long long crashAt) {
        return RunRunner(L"recover " + QuoteArgument(folder_) + L" " + std::to_wstring(crashAt) +
                         L" " + QuoteArgument(Log()));
    }
    DWORD RunDownload(unsigned long long crashAt) {
        return RunWithManifest(L"download", cache_, crashAt);
    }
    std::wstring Log() const { return temp_ / L"changes.log"; }

    // The changes of the last run, without its progress, flush result and
    // crash lines.
    std::vector<std::string> Changes() const {
        std::vector<std::string> changes = Lines(ReadBytes(Log()));
        std::erase_if(changes, [](const std::string& line) {
            return line.starts_with(updatertest::kProgressLine) ||
                   line.starts_with(updatertest::kFlushResultLine) ||
                   line.starts_with(updatertest::kCrashLine);
        });
        return changes;
    }
    // The change the last run crashed before.
    std::string CrashPoint() const {
        const std::vector<std::string> lines = Lines(ReadBytes(Log()));
        return lines.empty() ? "" : lines.back();
    }

    // Recovers in this process, then checks the folder against the release
    // it must hold, the update texts included.
    void RecoverAndExpect(bool nextRelease, const std::string& point) {
        EXPECT_EQ(vantreltest::ErrorOf(
                      [&] { RecoverInterruptedUpdate(folder_, [](const std::wstring&) {}); }),
                  "")
            << point;
        const std::string version = nextRelease ? scenario_.parsed.version : settings::kVersion;
        std::set<std::string> verified;
        try {
            verified =
                vantrelprotection::OpenVerifiedRelease(
                    folder_, BuiltInReleaseKey(kUpdaterSignature), version, kMainProgramName.narrow)
                    ->approvedNames;
        } catch (const Error& error) {
            ADD_FAILURE() << point << ": " << error.what();
        }
        // The files of the signed release were just read and found as
        // released; the rest is read here.
        const auto isVerified = [&verified](const std::wstring& path) {
            return verified.contains(LowerAsciiLetters(WideToUtf8(path)));
        };
        // Nothing else: no temporary file, no work folder.
        const FolderState state = StateOf(folder_, isVerified);
        FolderState expected = nextRelease ? scenario_.next : scenario_.previous;
        for (auto& [path, digest] : expected)
            if (isVerified(path))
                digest = "known";
        EXPECT_EQ(state, expected) << point;
    }

    // The changes of a whole installation, from a fresh copy.
    std::vector<std::string> WholeInstallation() {
        FreshInstallation();
        EXPECT_EQ(RunInstall(0), 0u);
        ExpectDurableCommit();
        return Changes();
    }
    // The position (1-based) of the change that commits: the journal's deletion.
    static std::size_t CommitPoint(const std::vector<std::string>& changes) {
        const auto commit = std::find_if(changes.begin(), changes.end(), IsCommit);
        EXPECT_NE(commit, changes.end());
        return static_cast<std::size_t>(commit - changes.begin()) + 1;
    }
    // The folder that held the journal is flushed after the journal's
    // deletion and before the installation reports its success.
    void ExpectDurableCommit() const {
        const std::vector<std::string> log = Lines(ReadBytes(Log()));
        const auto commit = std::find_if(log.begin(), log.end(), IsCommit);
        const auto reported = std::find_if(commit, log.end(), [](const std::string& line) {
            return line.starts_with(std::string(updatertest::kProgressLine) + "Update installed");
        });
        EXPECT_NE(reported, log.end());
        const auto flushed = std::find_if(commit, reported, [](const std::string& line) {
            return line.starts_with("FlushFileBuffers ") && line.ends_with("\\.vantrel-update");
        });
        ASSERT_NE(flushed, reported) << "the journal's deletion is not flushed before the success";
        EXPECT_EQ(*std::next(flushed), std::string(updatertest::kFlushResultLine) + "0");
    }

    // Installs with a crash at every sampled change in turn; returns the
    // number of crash points and of changes.
    std::pair<std::size_t, std::size_t> CrashAtChangesOfTheInstallation(const Sample& sample) {
        const std::vector<std::string> changes = WholeInstallation();
        // Crashing before change k leaves k - 1 changes made.
        const std::size_t commitPoint = CommitPoint(changes);
        const std::set<std::size_t> points = sample(changes);
        for (const std::size_t k : points) {
            if (HasFailure())
                break;
            FreshInstallation();
            const std::string point =
                "crash before change " + std::to_string(k) + ": " + changes.at(k - 1);
            EXPECT_EQ(RunInstall(k), updatertest::kCrashed) << point;
            EXPECT_EQ(WithoutRandomNames(CrashPoint()),
                      WithoutRandomNames(updatertest::kCrashLine + changes.at(k - 1)))
                << "the same changes every time";
            RecoverAndExpect(k > commitPoint, point);
        }
        FreshInstallation();
        EXPECT_EQ(RunInstall(changes.size() + 1), 0u) << "the same changes every time";
        RecoverAndExpect(true, "completed");
        return {points.size(), changes.size()};
    }

    // Brings a fresh installation to an interrupted state with `interrupt`,
    // then crashes its recovery at every sampled change in turn, each time
    // from a copy of that state, and recovers in this process; returns the
    // number of crash points and the recovery's changes.
    std::pair<std::size_t, std::vector<std::string>> CrashAtChangesOfTheRecovery(
        const std::function<void()>& interrupt, const Sample& sample) {
        FreshInstallation();
        interrupt();
        const std::wstring interrupted = temp_ / L"interrupted";
        vantreltest::RemoveTree(interrupted);
        updatertest::CopyFolder(folder_, interrupted);
        const auto fromInterrupted = [&] {
            vantreltest::RemoveTree(folder_);
            updatertest::CopyFolder(interrupted, folder_);
        };
        EXPECT_EQ(RunRecover(0), 0u);
        const std::vector<std::string> changes = Changes();
        const std::set<std::size_t> points = sample(changes);
        for (const std::size_t k : points) {
            if (HasFailure())
                break;
            fromInterrupted();
            const std::string point =
                "recovery crash before change " + std::to_string(k) + ": " + changes.at(k - 1);
            EXPECT_EQ(RunRecover(k), updatertest::kCrashed) << point;
            EXPECT_EQ(WithoutRandomNames(CrashPoint()),
                      WithoutRandomNames(updatertest::kCrashLine + changes.at(k - 1)))
                << "the same changes every time";
            RecoverAndExpect(false, point);
        }
        fromInterrupted();
        EXPECT_EQ(RunRecover(changes.size() + 1), 0u) << "the same changes every time";
        RecoverAndExpect(false, "recovery completed");
        return {points.size(), changes};
    }

    // The cache's objects that hold what their name says, by digest; every
    // other entry must be what a download is making: the ".partial" file of
    // a changed object, a patch of the index under its digest and ".patch",
    // or the index itself.
    std::set<std::string> VerifiedObjects(const std::string& point,
                                          const std::map<std::string, std::string>& patchOf) {
        std::set<std::string> changed, patches{"deltas.dat", "deltas.sig"};
        for (const std::string& name : scenario_.changed)
            changed.insert(scenario_.parsed.files.at(name).digest);
        for (const auto& [target, patch] : patchOf)
            patches.insert(patch + ".patch");
        std::set<std::string> verified;
        for (const std::wstring& entry : vantreltest::FolderEntries(cache_)) {
            std::string name = WideToUtf8(entry);
            if (patches.contains(name))
                continue;
            const bool partial = name.ends_with(".partial");
            if (partial)
                name.erase(name.size() - std::string_view(".partial").size());
            EXPECT_TRUE(changed.contains(name)) << point << ": " << WideToUtf8(entry);
            const std::string bytes = ReadBytes(cache_ + L"\\" + entry);
            if (!partial && vantreltest::DigestOf(bytes) == name)
                verified.insert(name);
            else
                EXPECT_TRUE(partial) << point << ": " << WideToUtf8(entry) << " is not verified";
        }
        return verified;
    }

    TempFolder temp_;
    std::wstring folder_;
    std::wstring cache_;
    bool noLinks_ = false;
};

}  // namespace

TEST_F(UpdateCrash, AtChangesOfAnInstallation) {
    const auto [points, changes] = CrashAtChangesOfTheInstallation(CrashPoints(10));
    std::printf("installation: %zu crash points and the completed run\n", points);
}

TEST_F(UpdateCrash, AtChangesOfRecoveriesFromThreeInterruptedStates) {
    const std::vector<std::string> installation = WholeInstallation();
    const std::size_t commit = CommitPoint(installation);
    const auto beforeCommit = [&] { EXPECT_EQ(RunInstall(commit), updatertest::kCrashed); };

    // Just before the commit: every file replaced, the update texts written,
    // the journal still there. This recovery restores every file of the
    // journal, so it makes every kind of change a recovery makes.
    const auto [complete, recovery] = CrashAtChangesOfTheRecovery(beforeCommit, CrashPoints(10));
    std::printf("recovery of a complete replacement: %zu crash points of %zu changes\n", complete,
                recovery.size());
    if (HasFailure())
        return;

    // Just after the first replacement: one file new, the others and the
    // update texts still of the previous release.
    const auto replaces = [](const std::string& change) {
        return change.find("\\.vantrel-update\\stage\\") != std::string::npos &&
               change.find("\\.vantrel-update\\journal") == std::string::npos;
    };
    const auto journal = std::find_if(installation.begin(), installation.end(), [](const auto& c) {
        return c.find("\\.vantrel-update\\journal.dat") != std::string::npos;
    });
    const auto firstReplacement = std::find_if(journal, installation.end(), replaces);
    ASSERT_NE(firstReplacement, installation.end());
    const auto afterFirst = static_cast<std::size_t>(firstReplacement - installation.begin()) + 2;
    const auto [early, earlyChanges] = CrashAtChangesOfTheRecovery(
        [&] { EXPECT_EQ(RunInstall(afterFirst), updatertest::kCrashed); }, CrashPoints(10));
    std::printf("recovery after the first replacement: %zu crash points of %zu changes\n", early,
                earlyChanges.size());

    // A recovery of the first state killed halfway through its restoring,
    // before it deletes the journal, then recovered and crashed in turn.
    const auto [nested, nestedChanges] = CrashAtChangesOfTheRecovery(
        [&] {
            beforeCommit();
            EXPECT_EQ(RunRecover(CommitPoint(recovery) / 2), updatertest::kCrashed);
            EXPECT_TRUE(vantreltest::Exists(UpdateWorkFolder(folder_) + L"\\journal.dat"));
        },
        CrashPoints(10));
    std::printf("recovery of a recovery stopped halfway: %zu crash points of %zu changes\n", nested,
                nestedChanges.size());
}

TEST_F(UpdateCrash, AtChangesOfAnInstallationWithoutHardLinks) {
    // Every hard link fails, as on a volume without them: unchanged programs
    // are copied into the stage and every backup is a copy. The copies are
    // many and alike, so the test command takes every thirtieth.
    noLinks_ = true;
    const auto [points, changes] = CrashAtChangesOfTheInstallation(CrashPoints(30));
    std::printf(
        "installation without hard links: %zu crash points of %zu changes and the completed run\n",
        points, changes);
}

TEST_F(UpdateCrash, AtChangesOfADownload) {
    // The download of the changed files, from the test server into an empty
    // cache, with the signed patch index published beside them as for every
    // release: the files it has a patch for are rebuilt from their installed
    // copies, the others fetched whole. A crash leaves the installation as it
    // was and, in the cache, nothing but verified objects and what the
    // download was making; the next run fetches exactly what is not verified
    // yet, the same way, and ends with each object and nothing else.
    const updatertest::ServedUpdate served(temp_ / L"tree", scenario_);
    if (HasFailure())
        return;
    const std::map<std::string, std::string>& patchOf = served.patchOf;
    const std::set<std::string>& changed = served.changed;

    FreshInstallation();
    vantreltest::RemoveTree(cache_);
    ASSERT_EQ(RunDownload(0), 0u);
    const std::vector<std::string> changes = Changes();
    std::size_t points = 0;
    for (const std::size_t k : CrashPoints(5)(changes)) {
        if (HasFailure())
            break;
        vantreltest::RemoveTree(cache_);
        server::Clear();
        const DWORD code = RunDownload(k);
        ++points;
        const std::string point = "download " + CrashPoint();
        ASSERT_EQ(code, updatertest::kCrashed) << point;
        for (const std::string& change : Changes())
            EXPECT_NE(change.find(WideToUtf8(cache_)), std::string::npos)
                << point << ": " << change;
        const std::set<std::string> verified = VerifiedObjects(point, patchOf);

        server::Clear();
        EXPECT_EQ(RunDownload(0), 0u) << point;
        std::set<std::string> requested;
        for (const server::Request& request : server::Requests())
            requested.insert(request.path);
        std::set<std::string> expected;
        for (const std::string& digest : changed)
            if (!verified.contains(digest))
                expected.insert("/objects/" +
                                (patchOf.contains(digest) ? patchOf.at(digest) : digest));
        if (!expected.empty())
            expected.insert({"/" + served.indexPath, "/" + served.indexSignaturePath});
        EXPECT_EQ(requested, expected) << point;
        EXPECT_EQ(VerifiedObjects(point, patchOf), changed) << point;
        EXPECT_EQ(vantreltest::FolderEntries(cache_).size(), changed.size()) << point;
    }
    EXPECT_EQ(VerifiedObjects("completed", patchOf), changed);
    EXPECT_EQ(StateOf(folder_), scenario_.previous);
    std::printf(
        "download of %zu changed files, %zu of them by patch: %zu crash points of %zu "
        "changes\n",
        changed.size(), patchOf.size(), points, changes.size());
}

TEST_F(UpdateCrash, ACommitThatCannotBeMadeDurableIsNotReportedInstalled) {
    // Every file is replaced and the journal deleted, but the disk refuses
    // the flush that would make the deletion last: a power cut could still
    // bring the journal back, so the update must not claim to be installed.
    FreshInstallation();
    std::string errorOutput;
    EXPECT_EQ(
        RunRunner(L"--fail-commit-flush install " + QuoteArgument(folder_) + L" " +
                      QuoteArgument(scenario_.cache) + L" " + QuoteArgument(scenario_.manifest) +
                      L" " + QuoteArgument(scenario_.signature) + L" 0 " + QuoteArgument(Log()),
                  &errorOutput),
        1u);
    while (!errorOutput.empty() && (errorOutput.back() == '\n' || errorOutput.back() == '\r'))
        errorOutput.pop_back();
    EXPECT_EQ(errorOutput,
              "Update changes could not be saved to disk; check the drive for errors and run this "
              "updater again.");
    const std::vector<std::string> log = Lines(ReadBytes(Log()));
    const auto failedFlush =
        std::find(log.begin(), log.end(),
                  std::string(updatertest::kFlushResultLine) + std::to_string(ERROR_IO_DEVICE));
    EXPECT_NE(failedFlush, log.end()) << "the commit's flush was not refused";
    for (const std::string& line : log)
        EXPECT_FALSE(line.starts_with(std::string(updatertest::kProgressLine) + "Update installed"))
            << line;
}
