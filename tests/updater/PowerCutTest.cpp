// A power cut at every point: update-crash-runner.exe installs the update,
// recovers an interrupted one or downloads one once, keeping its durability
// log; every state
// a power cut at any point of that log could leave, under both models of
// PowerCutModel.h, is built in a fresh folder, and the real recovery runs on
// it in a new process. The folder must then be exactly the previous or the
// next release, nothing left over: the next one once the installation was
// reported, the previous one once a restore was. The log itself must show
// the order that makes this so.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/CommandLine.h"
#include "common/ReleaseManifest.h"
#include "common/Text.h"
#include "tests/support/TestSupport.h"
#include "tests/updater/CrashRunner.h"
#include "tests/updater/PowerCutModel.h"
#include "tests/updater/ScenarioSuite.h"
#include "tests/updater/ServedUpdate.h"
#include "tests/updater/UpdaterTestSupport.h"
#include "updater/engine/UpdateDownload.h"
#include "updater/transaction/UpdaterMessages.h"

using namespace vantrel;
using updatertest::CutModel;
using updatertest::CutState;
using updatertest::DurabilityLog;
using updatertest::FolderState;
using vantreltest::ReadBytes;
using vantreltest::TempFolder;

namespace {

constexpr char kInstalled[] = "Update installed";
constexpr char kRestored[] = "Previous software files restored";

enum class Expect { kEither, kPrevious, kNext };

class PowerCut : public updatertest::ScenarioSuite<PowerCut> {
  protected:
    void SetUp() override { folder_ = temp_ / L"Vantrel Tessivo Server"; }

    void CopyIn(const std::wstring& from) {
        vantreltest::RemoveTree(folder_);
        updatertest::CopyFolder(from, folder_);
    }

    DWORD RunRunner(const std::wstring& arguments, const std::wstring& log) {
        std::string errors;
        const DWORD code = vantreltest::RunProcess(
            QuoteArgument(vantreltest::ProgramFolder() + L"\\update-crash-runner.exe") + L" " +
                arguments + L" " + QuoteArgument(log),
            &errors);
        lastErrors_ = errors;
        return code;
    }
    DWORD RunInstall(unsigned long long crashAt, const std::wstring& log) {
        return RunRunner(L"install " + QuoteArgument(folder_) + L" " +
                             QuoteArgument(scenario_.cache) + L" " +
                             QuoteArgument(scenario_.manifest) + L" " +
                             QuoteArgument(scenario_.signature) + L" " + std::to_wstring(crashAt),
                         log);
    }
    DWORD RunDownload(const std::wstring& cache, const std::wstring& log) {
        return RunRunner(L"download " + QuoteArgument(folder_) + L" " + QuoteArgument(cache) +
                             L" " + QuoteArgument(scenario_.manifest) + L" " +
                             QuoteArgument(scenario_.signature) + L" 0",
                         log);
    }
    DWORD RunRecover(const std::wstring& log) {
        return RunRunner(L"recover " + QuoteArgument(folder_) + L" 0", log);
    }

    // The content of every file the log lists as there before the run, read
    // from the folder the run started from.
    static std::map<std::string, std::string> InitialContent(const DurabilityLog& log,
                                                             const std::wstring& from) {
        std::map<std::string, std::string> content;
        for (const auto& record : log.records)
            if (record.kind == "file")
                content[LowerAsciiLetters(record.fields.at(1))] =
                    ReadBytes(from + L"\\" + Utf8ToWide(record.fields.at(1), kUpdaterText));
        return content;
    }

    // The folder is exactly one release, the update texts included.
    void ExpectRelease(Expect expect, const std::string& point) {
        const FolderState state = updatertest::StateOf(folder_);
        const bool isPrevious = state == scenario_.previous;
        const bool isNext = state == scenario_.next;
        if (expect == Expect::kPrevious)
            EXPECT_TRUE(isPrevious) << point << ": not the previous release";
        else if (expect == Expect::kNext)
            EXPECT_TRUE(isNext) << point << ": not the next release";
        else
            EXPECT_TRUE(isPrevious || isNext) << point << ": neither release";
    }

    // Builds every state of the log under the model, recovers each in a new
    // process and checks it; returns the number of states.
    std::size_t RecoverEveryState(const DurabilityLog& log, const std::wstring& from,
                                  CutModel model, Expect atLeast, const std::string& name) {
        const std::vector<CutState> states =
            updatertest::PowerCutStates(log, model, InitialContent(log, from));
        const std::wstring recoveryLog = temp_ / L"recovery.log";
        for (const CutState& state : states) {
            if (HasFailure())
                break;
            const std::string point = name + " cut after record " + std::to_string(state.point) +
                                      " of " + std::to_string(log.records.size());
            vantreltest::RemoveTree(folder_);
            updatertest::MakeDiskState(folder_, state.disk);
            EXPECT_EQ(RunRecover(recoveryLog), 0u) << point << ": " << lastErrors_;
            Expect expect = atLeast;
            for (const std::string& text : state.progressBefore) {
                if (text.starts_with(kInstalled))
                    expect = Expect::kNext;
                if (text.starts_with(kRestored))
                    expect = Expect::kPrevious;
            }
            ExpectRelease(expect, point);
        }
        return states.size();
    }

    // Both models; prints the number of states of each and the time taken.
    void RecoverEveryStateOfBothModels(const DurabilityLog& log, const std::wstring& from,
                                       Expect atLeast, const std::string& name) {
        ASSERT_EQ(updatertest::DurabilityFaults(log), std::vector<std::string>()) << name;
        for (const auto& [model, modelName] :
             {std::pair{CutModel::kOrderedMetadata, "ordered metadata"},
              std::pair{CutModel::kPerFolder, "per folder"}}) {
            const auto start = std::chrono::steady_clock::now();
            const std::size_t states = RecoverEveryState(log, from, model, atLeast, name);
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count();
            std::printf("%s, %s model: %zu states from %zu records, each recovered, %lld s\n",
                        name.c_str(), modelName, states, log.records.size(),
                        static_cast<long long>(seconds));
            std::fflush(stdout);
        }
    }

    TempFolder temp_;
    std::wstring folder_;
    std::string lastErrors_;
};

}  // namespace

TEST_F(PowerCut, AtEveryPointOfAnInstallation) {
    CopyIn(scenario_.installed);
    const std::wstring log = temp_ / L"install.log";
    ASSERT_EQ(RunInstall(0, log), 0u) << lastErrors_;
    RecoverEveryStateOfBothModels(updatertest::ReadDurabilityLog(log), scenario_.installed,
                                  Expect::kEither, "installation");
}

TEST_F(PowerCut, AtEveryPointOfARecovery) {
    // An installation stopped just before its commit: every file replaced,
    // the journal still there. Its recovery restores every file of the
    // journal and removes what the update added.
    CopyIn(scenario_.installed);
    const std::wstring installLog = temp_ / L"install.log";
    ASSERT_EQ(RunInstall(0, installLog), 0u) << lastErrors_;
    std::size_t change = 0;
    std::size_t commit = 0;
    const std::string lines = ReadBytes(installLog);
    for (std::size_t start = 0; start < lines.size() && commit == 0;) {
        const std::size_t end = std::min(lines.find('\n', start), lines.size());
        const std::string line = lines.substr(start, end - start);
        start = end + 1;
        if (line.starts_with(updatertest::kProgressLine) ||
            line.starts_with(updatertest::kFlushResultLine))
            continue;
        ++change;
        if ((line.starts_with("SetFileInformationByHandle ") || line.starts_with("DeleteFileW ")) &&
            line.ends_with("\\.vantrel-update\\journal.dat"))
            commit = change;
    }
    ASSERT_NE(commit, 0u) << "no commit in the installation's log";
    CopyIn(scenario_.installed);
    ASSERT_EQ(RunInstall(commit, installLog), updatertest::kCrashed);
    const std::wstring interrupted = temp_ / L"interrupted";
    updatertest::CopyFolder(folder_, interrupted);

    const std::wstring recoveryLog = temp_ / L"first-recovery.log";
    ASSERT_EQ(RunRecover(recoveryLog), 0u) << lastErrors_;
    const DurabilityLog log = updatertest::ReadDurabilityLog(recoveryLog);
    RecoverEveryStateOfBothModels(log, interrupted, Expect::kPrevious, "recovery");

    // A recovery cut by a power cut is itself recovered, and that recovery
    // is cut at every point in turn: from the first state after the restoring
    // began and from one halfway through, the journal still there in both.
    std::vector<CutState> halfway;
    for (CutState& state :
         updatertest::PowerCutStates(log, CutModel::kPerFolder, InitialContent(log, interrupted)))
        if (state.progressBefore.size() == 1 &&
            state.disk.files.contains(".vantrel-update\\journal.dat"))
            halfway.push_back(std::move(state));
    ASSERT_GE(halfway.size(), 2u) << "no state in the middle of the recovery";
    const std::wstring cut = temp_ / L"cut";
    for (const std::size_t which : {std::size_t{0}, halfway.size() / 2}) {
        vantreltest::RemoveTree(cut);
        updatertest::MakeDiskState(cut, halfway[which].disk);
        CopyIn(cut);
        const std::wstring secondLog = temp_ / L"second-recovery.log";
        ASSERT_EQ(RunRecover(secondLog), 0u) << lastErrors_;
        RecoverEveryStateOfBothModels(
            updatertest::ReadDurabilityLog(secondLog), cut, Expect::kPrevious,
            "recovery of a recovery cut after record " + std::to_string(halfway[which].point));
    }
}

TEST_F(PowerCut, AtEveryPointOfADownload) {
    // The download into an empty cache, with the release's patches. Nothing
    // in the cache is trusted by its name alone, so a cut may leave objects
    // of zeros or half a patch there: the next download must still end with
    // every changed object verified and nothing else, and leave the
    // installation as it was.
    const updatertest::ServedUpdate served(temp_ / L"tree", scenario_);
    if (HasFailure())
        return;
    CopyIn(scenario_.installed);
    const std::wstring cache = temp_ / L"cache";
    const std::wstring log = temp_ / L"download.log";
    // The runner keeps the log of a folder that is there when it starts.
    ASSERT_TRUE(CreateDirectoryW(cache.c_str(), nullptr));
    ASSERT_EQ(RunDownload(cache, log), 0u) << lastErrors_;
    ASSERT_EQ(updatertest::VerifiedCacheObjects(cache), served.changed);
    const DurabilityLog durability = updatertest::ReadDurabilityLog(log);

    const ObjectDownloader download = [](const std::string& urlPath,
                                         const std::wstring& destination, std::uint64_t limit) {
        return DownloadUpdateFile(urlPath, destination, limit, nullptr, nullptr);
    };
    for (const CutModel model : {CutModel::kOrderedMetadata, CutModel::kPerFolder}) {
        const std::vector<CutState> states = updatertest::PowerCutStates(durability, model, {});
        for (const CutState& state : states) {
            if (HasFailure())
                break;
            const std::string point = "download cut after record " + std::to_string(state.point) +
                                      " of " + std::to_string(durability.records.size());
            vantreltest::RemoveTree(cache);
            updatertest::MakeDiskState(cache, state.disk);
            EXPECT_EQ(vantreltest::ErrorOf([&] {
                          DownloadChangedFiles(
                              folder_, cache, scenario_.parsed, download,
                              [](const std::wstring&) {}, true);
                      }),
                      "")
                << point;
            EXPECT_EQ(vantreltest::FolderEntries(cache).size(), served.changed.size()) << point;
            EXPECT_EQ(updatertest::VerifiedCacheObjects(cache), served.changed) << point;
        }
        std::printf("download, %s model: %zu states from %zu records, each downloaded again\n",
                    model == CutModel::kPerFolder ? "per folder" : "ordered metadata",
                    states.size(), durability.records.size());
        std::fflush(stdout);
    }
    EXPECT_EQ(updatertest::StateOf(folder_), scenario_.previous);
}
