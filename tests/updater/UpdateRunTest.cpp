// Update runs as the updater window starts them, against an installation
// made by the real installer and the update server's tree that
// vantrel-publish makes of this build's release (7.80) and the next one
// (7.81), served by the fault-injecting HTTPS test server. The test collects
// the run's status texts in the order the run reports them.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "BuildSettings.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/CommandLine.h"
#include "common/SimulationSwitches.h"
#include "common/UniqueHandle.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"
#include "tests/updater/NativeFileCalls.h"
#include "tests/updater/UpdaterTestSupport.h"
#include "updater/transaction/GuardedFiles.h"
#include "updater/rules/PatchIndex.h"
#include "updater/engine/UpdateRun.h"
#include "updater/transaction/UpdaterMessages.h"
#include "updater/transaction/WorkFolder.h"

using namespace vantrel;
using vantreltest::ReadBytes;
using vantreltest::TempFolder;
namespace server = testserver;

namespace {

constexpr wchar_t kCancelled[] = L"Update cancelled. Existing software is unchanged.";
const std::string kManifestPath = std::string(settings::kEdition) + "/latest.dat";
const std::string kSignaturePath = std::string(settings::kEdition) + "/latest.sig";
const std::string kPatchIndexPath = std::string(settings::kEdition) + "/deltas.dat";
const std::string kPatchIndexSignaturePath = std::string(settings::kEdition) + "/deltas.sig";

std::wstring Wide(const std::string& text) {
    return Utf8ToWide(text, kUpdaterText);
}

struct SignedManifest {
    std::string text, signature;
};

// What one run reported, in order, and the result it filled in.
struct Reported {
    std::vector<std::wstring> statuses;
    std::unique_ptr<UpdateRunResult> result;
};

// Holds an installation run at its first replacement, with its journal
// written, until the test lets it go.
struct Pause {
    UniqueKernelHandle reached{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    UniqueKernelHandle resume{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    bool paused = false;
};
Pause* pause = nullptr;

DWORD PausingMove(const updatertest::NativeFileCall& call) {
    if (!pause->paused && call.kind == updatertest::NativeFileCall::Kind::kRename &&
        call.source.find(L"\\.vantrel-update\\stage\\") != std::wstring::npos) {
        pause->paused = true;
        SetEvent(pause->reached.get());
        WaitForSingleObject(pause->resume.get(), 120000);
    }
    return ERROR_SUCCESS;
}

class UpdateRun : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Both releases published into one tree, as a real server keeps
        // every object; each release's manifest pair is kept to serve it.
        temp_ = std::make_unique<TempFolder>();
        const std::wstring tree = *temp_ / L"tree";
        const std::wstring edition = tree + L"\\" + Wide(settings::kEdition);
        for (auto [release, pair] : {std::pair{updatertest::PayloadFolder(), &this_},
                                     std::pair{updatertest::NextReleaseFolder(), &next_}}) {
            if (updatertest::PublishRelease(tree, release) != 0)
                throw std::runtime_error("vantrel-publish failed");
            *pair = {ReadBytes(edition + L"\\latest.dat"), ReadBytes(edition + L"\\latest.sig")};
        }
        // The next release once more, with patches from this build's release
        // and their signed index, which only the patch cases serve.
        if (updatertest::PublishRelease(tree, updatertest::NextReleaseFolder(),
                                        updatertest::PayloadFolder()) != 0)
            throw std::runtime_error("vantrel-publish --delta-from failed");
        patchIndex_ = {ReadBytes(edition + L"\\deltas.dat"), ReadBytes(edition + L"\\deltas.sig")};
        for (const std::wstring& name : vantreltest::FolderEntries(tree + L"\\objects"))
            server::Publish("objects/" + WideToUtf8(name), ReadBytes(tree + L"\\objects\\" + name));
    }
    static void TearDownTestSuite() { temp_.reset(); }

    void SetUp() override {
        updatertest::InstallBuildPayload(installation);
        CreateFolderTree(cache);
        server::Clear();
        server::Withdraw(kPatchIndexPath);
        server::Withdraw(kPatchIndexSignaturePath);
        session.installationFolder = installation;
        session.cacheFolder = cache;
    }
    static void Serve(const SignedManifest& manifest) {
        server::Publish(kManifestPath, manifest.text);
        server::Publish(kSignaturePath, manifest.signature);
    }

    Reported Run(bool install) {
        return RunWatched(install, [](const std::wstring&) {});
    }
    // Sets the cancel flag, as the window does when the user presses Cancel,
    // when the first status text for which `moment` is true is reported.
    Reported RunStoppedAt(bool install, const std::function<bool(const std::wstring&)>& moment) {
        return RunWatched(install, [&](const std::wstring& text) {
            if (moment(text))
                session.cancelRequested = true;
        });
    }
    // Shows the watcher every status text as the run reports it, before it
    // is collected: the way a test stands in for a user who presses Cancel
    // at a chosen moment.
    Reported RunWatched(bool install, const std::function<void(const std::wstring&)>& watcher) {
        session.cancelRequested = false;
        Reported reported{{}, std::make_unique<UpdateRunResult>()};
        RunUpdate(
            session, install,
            [&](const std::wstring& text) {
                watcher(text);
                reported.statuses.push_back(text);
            },
            *reported.result);
        return reported;
    }

    // The installation holds exactly the files of the release folder that
    // an update names, byte for byte.
    void ExpectRelease(const std::wstring& release) const {
        for (const std::wstring& name : vantreltest::FolderEntries(release)) {
            if (!IsAllowedUpdateFileName(WideToUtf8(name)))
                continue;
            EXPECT_EQ(ReadBytes(installation + L"\\" + name), ReadBytes(release + L"\\" + name))
                << WideToUtf8(name);
        }
        EXPECT_FALSE(vantreltest::Exists(UpdateWorkFolder(installation)));
    }
    bool ChangedInTheNextRelease(const std::string& name) const {
        const std::wstring installed = installation + L"\\" + Wide(name);
        return !vantreltest::Exists(installed) ||
               ReadBytes(installed) !=
                   ReadBytes(updatertest::NextReleaseFolder() + L"\\" + Wide(name));
    }
    std::vector<std::string> ObjectRequests() const {
        std::vector<std::string> objects;
        for (const server::Request& request : server::Requests())
            if (request.path.starts_with("/objects/"))
                objects.push_back(request.path.substr(9));
        return objects;
    }

    static inline std::unique_ptr<TempFolder> temp_;
    static inline SignedManifest this_, next_, patchIndex_;

    TempFolder folder;
    const std::wstring installation = folder / L"Vantrel Tessivo Server";
    const std::wstring cache = folder / L"cache";
    UpdateSession session;
};

}  // namespace

TEST_F(UpdateRun, ACheckOfACurrentInstallationFindsItUpToDate) {
    // An interrupted installation that changed nothing yet: the run's
    // recovery removes its work folder first.
    CreateFolderTree(UpdateWorkFolder(installation) + L"\\stage");
    Serve(this_);
    const Reported reported = Run(false);
    EXPECT_EQ(reported.result->message, L"");
    EXPECT_FALSE(reported.result->failed);
    EXPECT_FALSE(reported.result->install);
    EXPECT_FALSE(reported.result->updateAvailable);
    EXPECT_FALSE(vantreltest::Exists(UpdateWorkFolder(installation)));

    EXPECT_EQ(reported.statuses.front(), L"Checking official signed update at " +
                                             std::wstring(settings::kUpdateHost) + L"...");
    EXPECT_EQ(reported.statuses.back(), L"Your software is up to date (v7.80).");
    EXPECT_EQ(session.heldManifest.text, this_.text);
    EXPECT_EQ(session.heldManifest.signature, this_.signature);
    std::vector<std::string> paths;
    for (const server::Request& request : server::Requests())
        paths.push_back(request.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/" + kManifestPath, "/" + kSignaturePath}));
    EXPECT_EQ(ReadBytes(cache + L"\\latest.dat"), this_.text);
    EXPECT_EQ(ReadBytes(cache + L"\\latest.sig"), this_.signature);
}

TEST_F(UpdateRun, TheOfferCountsTheChangedFilesAndTheirSizeInWholeMegabytesRoundedUp) {
    // The installed release under version 7.81, with two files it lacks.
    std::string text = this_.text;
    text.replace(text.find("version=7.80\n"), 13, "version=7.81\n");
    text += std::string(64, 'a') + " 3145728 offer-model.onnx\n" + std::string(64, 'b') +
            " 1 offer-notes.dll\n";
    Serve({text, updatertest::SignWithBuildKey({text})[0]});
    const Reported reported = Run(false);
    EXPECT_EQ(reported.result->message, L"");
    EXPECT_FALSE(reported.result->failed);
    EXPECT_TRUE(reported.result->updateAvailable);
    EXPECT_EQ(reported.statuses.back(),
              L"v7.81 available. Only 2 changed files: 4 MB. Click Download & install update. "
              L"Unchanged AI models will be reused.");
    EXPECT_TRUE(ObjectRequests().empty()) << "a check downloads no file content";
}

TEST_F(UpdateRun, ACheckThenAnInstallationFetchOnlyTheChangedFilesAndEndInTheNextRelease) {
    Serve(next_);
    const Reported check = Run(false);
    EXPECT_EQ(check.result->message, L"");
    EXPECT_FALSE(check.result->failed);
    ASSERT_TRUE(check.result->updateAvailable);

    // What differs between the releases, in manifest order.
    std::vector<std::string> changed;
    std::uint64_t bytes = 0;
    for (const auto& [name, file] : session.heldManifest.files) {
        if (!ChangedInTheNextRelease(name))
            continue;
        changed.push_back(file.digest);
        bytes += file.size;
    }
    ASSERT_FALSE(changed.empty());
    EXPECT_EQ(check.statuses.back(),
              L"v" + Wide(session.heldManifest.version) + L" available. Only " +
                  std::to_wstring(changed.size()) + L" changed files: " +
                  std::to_wstring((bytes + 1048575) / 1048576) +
                  L" MB. Click Download & install update. Unchanged AI models will be reused.");

    server::Clear();
    const Reported install = Run(true);
    EXPECT_EQ(install.result->message, L"");
    EXPECT_FALSE(install.result->failed);
    EXPECT_TRUE(install.result->install);
    EXPECT_FALSE(install.result->updateAvailable);
    EXPECT_EQ(install.statuses.back(), L"Update complete (v" + Wide(session.heldManifest.version) +
                                           L"). Click Open software.");
    ExpectRelease(updatertest::NextReleaseFolder());
    EXPECT_EQ(ObjectRequests(), changed) << "exactly the changed files, each once";
}

TEST_F(UpdateRun, AStopRequestDuringPlanningEndsTheCheck) {
    Serve(next_);
    const Reported reported = RunStoppedAt(false, [](const std::wstring& text) {
        return text.starts_with(L"Checking installed file: ");
    });
    EXPECT_EQ(reported.result->message, kCancelled);
    EXPECT_TRUE(reported.result->failed);
    EXPECT_FALSE(reported.result->updateAvailable);
    EXPECT_EQ(std::count_if(reported.statuses.begin(), reported.statuses.end(),
                            [](const std::wstring& text) {
                                return text.starts_with(L"Checking installed file: ");
                            }),
              1)
        << "the next file's text is where the stop takes effect";
    EXPECT_EQ(session.heldManifest.text, next_.text) << "verified before the planning began";
}

TEST_F(UpdateRun, AStopRequestAfterTheDownloadsEndsTheInstallationBeforeAnyFileChanges) {
    Serve(next_);
    ASSERT_TRUE(Run(false).result->updateAvailable);
    const Reported reported = RunStoppedAt(true, [](const std::wstring& text) {
        return text == L"All changed files downloaded and verified.";
    });
    EXPECT_EQ(reported.result->message, kCancelled);
    EXPECT_TRUE(reported.result->failed);
    EXPECT_TRUE(reported.result->install);
    EXPECT_EQ(reported.statuses.back(), L"All changed files downloaded and verified.");
    ExpectRelease(updatertest::PayloadFolder());
    // The downloads stay verified in the cache for the next run.
    for (const auto& [name, file] : session.heldManifest.files) {
        if (ChangedInTheNextRelease(name)) {
            EXPECT_TRUE(UpdateFileMatches(cache + L"\\" + Wide(file.digest), file)) << name;
        }
    }
}

TEST_F(UpdateRun, AStopRequestDuringTheInstallationIsIgnored) {
    Serve(next_);
    ASSERT_TRUE(Run(false).result->updateAvailable);
    const Reported reported = RunStoppedAt(
        true, [](const std::wstring& text) { return text.starts_with(L"Installing: "); });
    EXPECT_EQ(reported.result->message, L"");
    EXPECT_FALSE(reported.result->failed);
    EXPECT_EQ(reported.statuses.back(), L"Update complete (v" + Wide(session.heldManifest.version) +
                                            L"). Click Open software.");
    ExpectRelease(updatertest::NextReleaseFolder());
}

TEST_F(UpdateRun, TheHeldManifestIsReplacedOnlyOnceANewOneIsVerified) {
    Serve(next_);
    ASSERT_TRUE(Run(false).result->updateAvailable);

    // Refused before any manifest arrives, or arriving with a bad signature:
    // the verified one stays.
    server::Script({R"({"status": 404})"});
    Reported reported = Run(false);
    EXPECT_EQ(WideToUtf8(reported.result->message),
              "The update has not been published at the official website, or this download was "
              "refused. Existing software is unchanged.");
    EXPECT_FALSE(reported.result->updateAvailable);
    EXPECT_EQ(session.heldManifest.text, next_.text);
    Serve({next_.text + "\n", next_.signature});
    reported = Run(false);
    EXPECT_EQ(WideToUtf8(reported.result->message),
              "Update signature is invalid. No software files were changed.");
    EXPECT_EQ(session.heldManifest.text, next_.text);

    // A genuine manifest of an older release replaces it, then fails planning.
    std::string older = this_.text;
    older.replace(older.find("version=7.80\n"), 13, "version=7.79\n");
    older.replace(older.find("minimum=7.80\n"), 13, "minimum=7.79\n");
    Serve({older, updatertest::SignWithBuildKey({older})[0]});
    reported = Run(false);
    EXPECT_EQ(WideToUtf8(reported.result->message),
              "An older update was rejected. Software downgrades are not allowed.");
    EXPECT_FALSE(reported.result->updateAvailable);
    EXPECT_EQ(session.heldManifest.version, "7.79");
    EXPECT_EQ(session.heldManifest.text, older);
}

namespace {

// Another process of the user moves a folder that the run works in aside and
// puts a link to a folder of its choice in its place. False when the system
// refuses the move, as Windows does for a folder the run holds (Wine allows
// it, so there the run's own checks must catch the link).
bool SwapForLink(const std::wstring& folder, const std::wstring& target) {
    if (!MoveFileExW(folder.c_str(), (folder + L".aside").c_str(), 0))
        return false;
    vantreltest::MakeFolderLink(folder, target);
    return true;
}

constexpr char kRegularFolders[] = "Update folders must be regular folders, not links/junctions.";

}  // namespace

TEST_F(UpdateRun, ADownloadCacheThatIsALinkIsRefusedAndNothingIsWrittenWhereItPoints) {
    Serve(next_);
    const std::wstring elsewhere = folder / L"elsewhere";
    CreateDirectoryW(elsewhere.c_str(), nullptr);
    vantreltest::MakeFolderLink(folder / L"linked-cache", elsewhere);
    for (const std::wstring& linked : {folder / L"linked-cache", folder / L"linked-cache\\below"}) {
        session.cacheFolder = linked;
        for (bool install : {false, true}) {
            EXPECT_EQ(WideToUtf8(Run(install).result->message), kRegularFolders)
                << WideToUtf8(linked) << (install ? " install" : " check");
        }
    }
    EXPECT_EQ(vantreltest::FolderEntries(elsewhere), std::vector<std::wstring>{});
    EXPECT_TRUE(server::Requests().empty());
}

TEST_F(UpdateRun, ACacheSwappedForALinkDuringTheDownloadsGetsNothingWrittenThroughIt) {
    Serve(next_);
    ASSERT_TRUE(Run(false).result->updateAvailable);
    const std::wstring elsewhere = folder / L"elsewhere";
    CreateDirectoryW(elsewhere.c_str(), nullptr);
    bool swapped = false;
    const Reported reported = RunWatched(true, [&](const std::wstring& text) {
        if (!swapped && text.starts_with(L"Downloading only changed file: "))
            swapped = SwapForLink(cache, elsewhere);
    });
    EXPECT_EQ(vantreltest::FolderEntries(elsewhere), std::vector<std::wstring>{});
    // Refused, with the installation as it was; or, where the held cache
    // cannot be moved at all, completed in the folder that was checked.
    if (!swapped) {
        EXPECT_EQ(WideToUtf8(reported.result->message), "");
        ExpectRelease(updatertest::NextReleaseFolder());
        return;
    }
    EXPECT_EQ(WideToUtf8(reported.result->message), kRegularFolders);
    for (const std::wstring& name : vantreltest::FolderEntries(updatertest::PayloadFolder())) {
        if (IsAllowedUpdateFileName(WideToUtf8(name))) {
            EXPECT_EQ(ReadBytes(installation + L"\\" + name),
                      ReadBytes(updatertest::PayloadFolder() + L"\\" + name))
                << WideToUtf8(name);
        }
    }
}

TEST_F(UpdateRun, AWorkFolderSwappedForALinkDuringTheInstallationIsNeverFollowed) {
    Serve(next_);
    ASSERT_TRUE(Run(false).result->updateAvailable);
    // The far end of the link looks like the work folder, staged files and
    // journal included, as one prepared to have its files installed would.
    const std::wstring work = UpdateWorkFolder(installation);
    const std::wstring elsewhere = folder / L"elsewhere";
    updatertest::FolderState prepared;
    bool swapped = false;
    const Reported reported = RunWatched(true, [&](const std::wstring& text) {
        if (!prepared.empty() || !text.starts_with(L"Installing: "))
            return;
        updatertest::CopyFolder(work, elsewhere);
        prepared = updatertest::StateOf(elsewhere);
        swapped = SwapForLink(work, elsewhere);
    });
    ASSERT_FALSE(prepared.empty()) << "the journal was written";
    EXPECT_EQ(updatertest::StateOf(elsewhere), prepared)
        << "nothing created, renamed or deleted where the link points";
    if (swapped) {
        EXPECT_EQ(WideToUtf8(reported.result->message),
                  std::string("Update recovery needs attention. Close Vantrel and run this updater "
                              "again. ") +
                      kRegularFolders);
    }
    // No installed file came from the far end: each is of one release or the
    // other, verified against its signed digest.
    for (const auto& [name, file] : session.heldManifest.files) {
        const std::wstring installed = installation + L"\\" + Wide(name);
        const std::wstring previous = updatertest::PayloadFolder() + L"\\" + Wide(name);
        EXPECT_TRUE(
            UpdateFileMatches(installed, file) ||
            (vantreltest::Exists(previous) && ReadBytes(installed) == ReadBytes(previous)) ||
            (!vantreltest::Exists(previous) && !vantreltest::Exists(installed)))
            << name;
    }
}

// An elevated run on a folder that administrators alone control; the test
// build counts every folder so through its switch, as Program Files is on
// Windows. The user's cache is filled as anything running as the user could
// fill it: a patch index and a partial download of its own, and links named
// like the objects the update fetches, pointing at a canary folder outside.
class ElevatedUpdateRun : public UpdateRun {
  protected:
    void SetUp() override {
        UpdateRun::SetUp();
        session.elevated = true;
        CreateDirectoryW(canary.c_str(), nullptr);
        vantreltest::WriteBytes(canary + L"\\precious.txt", "the user's own");
        vantreltest::WriteBytes(cache + L"\\deltas.dat", "planted index");
        vantreltest::WriteBytes(cache + L"\\x.partial", "planted partial");
        const std::wstring next = updatertest::NextReleaseFolder();
        for (const std::wstring& name : vantreltest::FolderEntries(next)) {
            if (!ChangedInTheNextRelease(WideToUtf8(name)))
                continue;
            const std::wstring digest = Wide(vantreltest::DigestOf(ReadBytes(next + L"\\" + name)));
            for (const std::wstring& planted : {digest, digest + L".partial"})
                vantreltest::MakeFolderLink(cache + L"\\" + planted, canary);
            break;
        }
        usersCache = updatertest::StateOf(cache);
        canaryState = updatertest::StateOf(canary);
    }
    std::wstring DownloadFolder() const { return installation + L"\\.vantrel-download"; }
    void ExpectUsersFilesUntouched() const {
        EXPECT_EQ(updatertest::StateOf(cache), usersCache);
        EXPECT_EQ(updatertest::StateOf(canary), canaryState);
    }

    const vantreltest::ScopedEnvironmentVariable administratorsOnly{
        SimulationVariable(Simulation::kAdministratorOnlyFolders), L"1"};
    const std::wstring canary = folder / L"canary";
    updatertest::FolderState usersCache, canaryState;
};

TEST_F(ElevatedUpdateRun, KeepsItsDownloadsInTheInstallationUntilTheUpdateCommits) {
    Serve(next_);
    server::Publish(kPatchIndexPath, patchIndex_.text);
    server::Publish(kPatchIndexSignaturePath, patchIndex_.signature);
    const Reported check = Run(false);
    ASSERT_EQ(WideToUtf8(check.result->message), "");
    ASSERT_TRUE(check.result->updateAvailable);
    EXPECT_EQ(ReadBytes(DownloadFolder() + L"\\latest.dat"), next_.text);
    EXPECT_EQ(ReadBytes(DownloadFolder() + L"\\latest.sig"), next_.signature);
    ExpectUsersFilesUntouched();

    const Reported install = Run(true);
    EXPECT_EQ(WideToUtf8(install.result->message), "");
    ExpectRelease(updatertest::NextReleaseFolder());
    EXPECT_FALSE(ObjectRequests().empty());
    // The cached objects are installed: nothing of them stays behind.
    EXPECT_FALSE(vantreltest::Exists(DownloadFolder()));
    ExpectUsersFilesUntouched();
}

TEST_F(ElevatedUpdateRun, RefusesADownloadFolderItCannotCallItsOwnAndWritesNothingThroughIt) {
    Serve(next_);
    const std::wstring elsewhere = folder / L"elsewhere";
    CreateDirectoryW(elsewhere.c_str(), nullptr);
    constexpr char kOthersCanChange[] =
        "The update's download folder \".vantrel-download\" in the installation folder can be "
        "changed by others than administrators; delete that folder, then retry.";
    struct Case {
        const char* what;
        std::function<void()> plant;
        bool administratorsOnly;
        const char* sentence;
    };
    // The folder others can change comes first, while nothing has stood at
    // its name yet: under Wine, making the folder right after a file of that
    // name was deleted failed with "File not found".
    const Case cases[] = {
        {"a folder others can change", [] {}, false, kOthersCanChange},
        {"a link", [&] { vantreltest::MakeFolderLink(DownloadFolder(), elsewhere); }, true,
         kRegularFolders},
        {"a file", [&] { vantreltest::WriteBytes(DownloadFolder(), "a file"); }, true,
         kRegularFolders},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        vantreltest::RemoveTree(DownloadFolder());
        each.plant();
        const updatertest::FolderState before = updatertest::StateOf(installation);
        std::optional<vantreltest::ScopedEnvironmentVariable> usersFolders;
        if (!each.administratorsOnly)
            usersFolders.emplace(SimulationVariable(Simulation::kAdministratorOnlyFolders), L"0");
        for (bool install : {false, true})
            EXPECT_EQ(WideToUtf8(Run(install).result->message), each.sentence)
                << (install ? "install" : "check");
        EXPECT_EQ(vantreltest::FolderEntries(elsewhere), std::vector<std::wstring>{});
        ExpectUsersFilesUntouched();
        // A folder the run made itself and refused goes again.
        EXPECT_EQ(updatertest::StateOf(installation), before);
    }
    EXPECT_TRUE(server::Requests().empty());
}

TEST_F(UpdateRun, ASecondRunOfTheFolderWaitsThenEndsSayingWhyAndChangesNothing) {
    Serve(next_);
    ASSERT_TRUE(Run(false).result->updateAvailable);
    const std::wstring journal = UpdateWorkFolder(installation) + L"\\journal.dat";

    Pause held;
    pause = &held;
    const updatertest::WatchNativeFileCalls moves(&PausingMove);
    session.cancelRequested = false;
    UpdateRunResult firstResult;
    std::vector<std::wstring> firstStatuses;
    std::thread first([this, &firstResult, &firstStatuses] {
        RunUpdate(
            session, true, [&](const std::wstring& text) { firstStatuses.push_back(text); },
            firstResult);
    });
    const bool reached = WaitForSingleObject(held.reached.get(), 120000) == WAIT_OBJECT_0;
    updatertest::FolderState during;
    std::string said;
    DWORD code = 0;
    if (reached) {
        during = updatertest::StateOf(installation);
        server::Clear();
        // Another process, as a second window or an elevated copy would be.
        const TempFolder otherCache;
        code = vantreltest::RunProcess(
            QuoteArgument(vantreltest::ProgramFolder() + L"\\update-runner.exe") + L" " +
                QuoteArgument(installation) + L" " + QuoteArgument(otherCache.Path()),
            &said);
        EXPECT_EQ(updatertest::StateOf(installation), during) << "not a file changed";
        EXPECT_TRUE(server::Requests().empty());
    }
    SetEvent(held.resume.get());
    first.join();
    ASSERT_TRUE(reached);
    EXPECT_TRUE(during.contains(L".vantrel-update\\journal.dat"));
    EXPECT_EQ(code, 1u);
    EXPECT_EQ(said,
              "Another Vantrel updater is working on this folder. Wait until it has finished, "
              "then try again.");
    // The first run went on undisturbed.
    EXPECT_EQ(firstResult.message, L"");
    EXPECT_EQ(firstStatuses.back(), L"Update complete (v" + Wide(session.heldManifest.version) +
                                        L"). Click Open software.");
    ExpectRelease(updatertest::NextReleaseFolder());
    EXPECT_FALSE(vantreltest::Exists(journal));
}

// Update patches: the next release published with patches from this build's
// release. An installation of this build's release fetches the patches in
// place of the whole files they rebuild; whenever the patch path cannot be
// used, the same update ends in the same release through whole files.
class UpdatePatchesRun : public UpdateRun {
  protected:
    static void ServeIndex(const std::string& text, const std::string& signature) {
        server::Publish(kPatchIndexPath, text);
        server::Publish(kPatchIndexSignaturePath, signature);
    }
    // Patch digest by target digest, from the index lines.
    static std::map<std::string, std::string> PatchesByTarget() {
        std::map<std::string, std::string> patches;
        std::size_t start = patchIndex_.text.find('\n') + 1;
        while (start < patchIndex_.text.size()) {
            const std::size_t end = patchIndex_.text.find('\n', start);
            const std::string line = patchIndex_.text.substr(start, end - start);
            patches[line.substr(65, 64)] = line.substr(130, 64);
            start = end + 1;
        }
        return patches;
    }
    // The whole objects of the changed files, in manifest order.
    std::vector<std::string> ChangedObjects() {
        std::vector<std::string> changed;
        for (const auto& [name, file] : session.heldManifest.files)
            if (ChangedInTheNextRelease(name))
                changed.push_back(file.digest);
        return changed;
    }
    // The update with the index served as given ("" serves none): whole
    // files only, though the index was asked for.
    void ExpectWholeFilesWithIndex(const std::string& text, const std::string& signature) {
        Serve(next_);
        if (!text.empty())
            ServeIndex(text, signature);
        ASSERT_TRUE(Run(false).result->updateAvailable);
        const std::vector<std::string> changed = ChangedObjects();
        server::Clear();
        const Reported reported = Run(true);
        ExpectUpdated(reported);
        EXPECT_EQ(ObjectRequests(), changed) << "whole files only";
        int indexRequests = 0;
        for (const server::Request& request : server::Requests())
            indexRequests += request.path == "/" + kPatchIndexPath ? 1 : 0;
        EXPECT_EQ(indexRequests, 1);
        for (const std::wstring& status : reported.statuses)
            EXPECT_FALSE(status.starts_with(L"Applying update patch: ")) << WideToUtf8(status);
    }
    void ExpectUpdated(const Reported& reported) {
        EXPECT_EQ(reported.result->message, L"");
        EXPECT_EQ(reported.statuses.back(), L"Update complete (v7.81). Click Open software.");
        ExpectRelease(updatertest::NextReleaseFolder());
    }
};

TEST_F(UpdatePatchesRun, PatchesAreFetchedInPlaceOfTheWholeFilesTheyRebuild) {
    Serve(next_);
    ServeIndex(patchIndex_.text, patchIndex_.signature);
    ASSERT_TRUE(Run(false).result->updateAvailable);
    const std::vector<std::string> changed = ChangedObjects();
    const std::map<std::string, std::string> patches = PatchesByTarget();

    server::Clear();
    const Reported reported = Run(true);
    ExpectUpdated(reported);
    std::vector<std::string> expected;
    for (const std::string& digest : changed)
        expected.push_back(patches.contains(digest) ? patches.at(digest) : digest);
    EXPECT_EQ(ObjectRequests(), expected);
    const std::string mainProgram = session.heldManifest.files.at("Vantrel Tessivo.exe").digest;
    const std::string library = session.heldManifest.files.at("ggml.dll").digest;
    EXPECT_TRUE(patches.contains(mainProgram) && patches.contains(library)) << patchIndex_.text;
    EXPECT_NE(std::find(reported.statuses.begin(), reported.statuses.end(),
                        L"Applying update patch: Vantrel Tessivo.exe"),
              reported.statuses.end());
    // Neither the patches nor the index stay in the cache.
    for (const std::wstring& name : vantreltest::FolderEntries(cache))
        EXPECT_TRUE(name == L"latest.dat" || name == L"latest.sig" ||
                    std::find(changed.begin(), changed.end(), WideToUtf8(name)) != changed.end())
            << WideToUtf8(name);
}

TEST_F(UpdatePatchesRun, ACorruptedPatchObjectEndsInTheReleaseThroughTheWholeFile) {
    Serve(next_);
    ServeIndex(patchIndex_.text, patchIndex_.signature);
    ASSERT_TRUE(Run(false).result->updateAvailable);
    const std::string mainProgram = session.heldManifest.files.at("Vantrel Tessivo.exe").digest;
    const std::string patch = PatchesByTarget().at(mainProgram);
    const std::string patchPath = "objects/" + patch;
    const std::string good = ReadBytes(*temp_ / (L"tree\\objects\\" + Wide(patch)));
    std::string corrupted = good;
    corrupted[corrupted.size() / 2] ^= 0x20;
    server::Publish(patchPath, corrupted);

    server::Clear();
    const Reported reported = Run(true);
    server::Publish(patchPath, good);
    ExpectUpdated(reported);
    const std::vector<std::string> requests = ObjectRequests();
    const auto asked = std::find(requests.begin(), requests.end(), patch);
    ASSERT_NE(asked, requests.end());
    ASSERT_NE(asked + 1, requests.end());
    EXPECT_EQ(*(asked + 1), mainProgram) << "the whole file right after its patch failed";
}

namespace {

void AppendInteger(std::string& out, std::uint64_t value) {
    std::string digits(1, static_cast<char>(value & 0x7F));
    while ((value >>= 7) != 0)
        digits.insert(digits.begin(), static_cast<char>(0x80 | (value & 0x7F)));
    out += digits;
}

// A well-formed patch that ignores its source and adds these bytes, one
// target window of at most a mebibyte at a time.
std::string AddingPatch(std::string_view bytes) {
    std::string patch("\xD6\xC3\xC4\x00\x00", 5);
    constexpr std::size_t kWindow = 1 << 20;
    for (std::size_t start = 0; start < bytes.size(); start += kWindow) {
        const std::string_view data = bytes.substr(start, kWindow);
        std::string instructions(1, '\x01');  // ADD with its size following
        AppendInteger(instructions, data.size());
        std::string delta;
        AppendInteger(delta, data.size());
        delta += '\0';
        AppendInteger(delta, data.size());
        AppendInteger(delta, instructions.size());
        AppendInteger(delta, 0);
        delta += data;
        delta += instructions;
        patch += '\0';
        AppendInteger(patch, delta.size());
        patch += delta;
    }
    return patch;
}

}  // namespace

// A signed index can still name a patch that rebuilds something else of the
// target's size: only the rebuilt content's digest tells it apart.
TEST_F(UpdatePatchesRun, APatchThatRebuildsAnotherContentOfTheSameSizeMeansTheWholeFile) {
    const std::string name = "Vantrel Tessivo.exe";
    const std::string installed = ReadBytes(installation + L"\\" + Wide(name));
    std::string other = ReadBytes(updatertest::NextReleaseFolder() + L"\\" + Wide(name));
    other[other.size() / 2] ^= 1;
    const std::string patch = AddingPatch(other);
    const PatchEntry entry{
        vantreltest::DigestOf(installed),
        vantreltest::DigestOf(ReadBytes(updatertest::NextReleaseFolder() + L"\\" + Wide(name))),
        vantreltest::DigestOf(patch), patch.size(), installed.size()};
    const std::string text = std::string(kPatchIndexHeaderLine) + "\n" + PatchIndexLine(entry);
    server::Publish("objects/" + entry.patch, patch);
    Serve(next_);
    ServeIndex(text, updatertest::SignWithBuildKey({text}).front());
    ASSERT_TRUE(Run(false).result->updateAvailable);

    server::Clear();
    const Reported reported = Run(true);
    ExpectUpdated(reported);
    EXPECT_NE(std::find(reported.statuses.begin(), reported.statuses.end(),
                        L"Applying update patch: " + Wide(name)),
              reported.statuses.end())
        << "the patch was applied";
    const std::vector<std::string> requests = ObjectRequests();
    const auto asked = std::find(requests.begin(), requests.end(), entry.patch);
    ASSERT_NE(asked, requests.end());
    ASSERT_NE(asked + 1, requests.end());
    EXPECT_EQ(*(asked + 1), entry.target) << "the whole file right after its patch failed";
    EXPECT_FALSE(vantreltest::Exists(cache + L"\\" + Wide(entry.patch) + L".patch"));
}

TEST_F(UpdatePatchesRun, AnIndexSignedByNothingMeansWholeFiles) {
    ExpectWholeFilesWithIndex(patchIndex_.text, std::string(128, '0'));
}

TEST_F(UpdatePatchesRun, AnIndexThatIsNotWhatWasSignedMeansWholeFiles) {
    // Well-formed, but one line short of what the signature covers.
    std::string otherText = patchIndex_.text;
    const std::size_t firstEntry = otherText.find('\n') + 1;
    otherText.erase(firstEntry, otherText.find('\n', firstEntry) + 1 - firstEntry);
    ExpectWholeFilesWithIndex(otherText, patchIndex_.signature);
}

TEST_F(UpdatePatchesRun, AMissingIndexMeansWholeFiles) {
    ExpectWholeFilesWithIndex("", "");
}
