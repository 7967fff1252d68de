// What the updater window suites share: the built and the installed updater,
// its windows on the suite's desktop, and the fixtures that install the
// build's payload once for a suite and, for update runs, publish this build
// and the next release on the test server.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/CommandLine.h"
#include "common/Text.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowDriver.h"
#include "tests/updater/UpdaterTestSupport.h"
#include "tests/updatershell/ShellTestSupport.h"
#include "updater/shell/SelfRelaunch.h"
#include "updater/shell/UpdaterWindow.h"

namespace updaterwindowtest {

using namespace vantrel;
using updatershelltest::LocalAppData;
using updatershelltest::RemoveRegistrations;
using updatershelltest::UpdaterCacheFolder;
using updatershelltest::WriteLocation;
using vantreltest::ProgramProcess;
using vantreltest::ProgramWindow;
using vantreltest::ReadBytes;
using vantreltest::TempFolder;
using vantreltest::WaitUntil;
using vantreltest::WriteBytes;

inline constexpr DWORD kStartTimeout = 30000;
inline constexpr DWORD kRunTimeout = 180000;

// This build's updater program.
std::wstring BuiltUpdater();
// The cached copy that an installed updater of these bytes hands over to.
std::wstring CachedCopyOf(const std::wstring& updater);
// Every updater window on the suite's desktop, the relaunched copies included.
std::vector<vantreltest::ForeignWindow> UpdaterWindows();
// Waits for the window of a copy that another updater process started.
std::unique_ptr<ProgramWindow> WaitForCopyWindow(DWORD notThisProcess);

// Wine runs every process elevated, so a window started plainly is the
// elevated updater's, with its folder fixed. The test build with the
// standard-user switch shows a standard user's window.
class Updater : public ProgramWindow {
  public:
    explicit Updater(const std::wstring& arguments, const std::wstring& program = BuiltUpdater(),
                     bool standardUser = false)
        : ProgramWindow(program, kUpdaterWindowClass, arguments), standardUser_(standardUser) {}

    // The buttons of an idle window; Install only right after a check that
    // found changes, Browse only in a standard user's window.
    void ExpectIdle(bool updateAvailable) const {
        for (int id : {kFolderBox, kCheckButton, kOpenSoftwareButton})
            EXPECT_TRUE(Enabled(id)) << "control " << id;
        if (standardUser_)
            EXPECT_TRUE(Enabled(kBrowseButton));
        else
            EXPECT_FALSE(Control(kBrowseButton)) << "an elevated window offers Browse";
        EXPECT_EQ(Enabled(kInstallButton), updateAvailable);
        EXPECT_FALSE(Enabled(kCancelButton));
    }

  private:
    bool standardUser_;
};

// The test build of the updater as a standard user starts it. With
// `administratorsOnly` every folder's security counts as the administrators'
// own, as Program Files is on Windows; the processes it starts inherit that.
std::unique_ptr<Updater> StandardUserUpdater(const std::wstring& arguments,
                                             bool administratorsOnly = false);

// One installation made by the installer for the whole suite; every case
// starts without registrations, cached copies or download caches.
class UpdaterWindow : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { installation_ = updatertest::InstallSuiteInstallation(temp_); }
    static void TearDownTestSuite() { temp_.reset(); }
    void SetUp() override { CleanProfile(); }
    void TearDown() override {
        // Copies the cases' updaters started end with the case.
        for (const auto& window : UpdaterWindows()) {
            try {
                ProgramProcess leftover(window.processId);
            } catch (const std::exception&) {
                // Ended by itself meanwhile.
            }
        }
        CleanProfile();
    }

    static void CleanProfile() {
        RemoveRegistrations();
        vantreltest::RemoveTree(LocalAppData() + L"\\VantrelServer");
    }

    std::wstring InstalledUpdater() const { return installation_ + L"\\" + kUpdaterProgramFile; }

    static inline std::unique_ptr<TempFolder> temp_;
    static inline std::wstring installation_;
};

// What the next release changes against this build's: the files whose bytes
// differ or that are new, compared here file by file.
struct ReleaseChange {
    std::set<std::wstring> files;
    std::set<std::string> digests;
    std::uint64_t bytes = 0;
};
ReleaseChange ChangeToNextRelease();
// The objects the test server was asked for, by digest.
std::set<std::string> ObjectsRequested();

// Each case updates an installation of its own; the test server publishes
// 7.80 and then 7.81, as a release engineer would.
class UpdateRun : public UpdaterWindow {
  protected:
    static void SetUpTestSuite() {
        UpdaterWindow::SetUpTestSuite();
        const std::wstring root = testserver::StateFolder() + L"\\root";
        ASSERT_EQ(updatertest::PublishRelease(root, updatertest::PayloadFolder()), 0);
        ASSERT_EQ(updatertest::PublishRelease(root, updatertest::NextReleaseFolder()), 0);
        change_ = ChangeToNextRelease();
    }
    void SetUp() override {
        UpdaterWindow::SetUp();
        testserver::Clear();
        folder_ = caseFolder_ / L"Vantrel Tessivo Server";
        updatertest::InstallBuildPayload(folder_);
        installed_ = updatertest::StateOf(folder_);
    }

    static std::wstring OfferText() {
        const std::uint64_t megabytes = (change_.bytes + 1048575) / 1048576;
        return L"v7.81 available. Only " + std::to_wstring(change_.files.size()) +
               L" changed files: " + std::to_wstring(megabytes) +
               L" MB. Click Download & install update. Unchanged AI models will be reused.";
    }
    // Starts the updater on the case's installation with a check at once and
    // waits for the offer.
    std::unique_ptr<Updater> StartWithOffer(bool standardUser = false) {
        const std::wstring arguments = L"--folder " + QuoteArgument(folder_) + L" --check";
        auto updater =
            standardUser ? StandardUserUpdater(arguments) : std::make_unique<Updater>(arguments);
        WaitForStatus(*updater, OfferText());
        return updater;
    }
    // Waits for the run to end with the status: its last text comes just
    // before its end, which makes the window idle again.
    static void WaitForStatus(const Updater& updater, const std::wstring& status) {
        ASSERT_TRUE(WaitUntil(
            [&] {
                return (updater.Text(kStatusBox) == status && updater.Enabled(kCheckButton)) ||
                       updater.MessageBoxShown();
            },
            kRunTimeout))
            << WideToUtf8(updater.Text(kStatusBox));
        ASSERT_FALSE(updater.MessageBoxShown()) << WideToUtf8(updater.TakeMessageBox(0)->text);
    }
    // Holds the first object download back, so that the run stays in its
    // download phase for a while; the patch index, which the run asks for
    // first, is answered as usual (it is not published here: 404).
    static void StallNextDownload(const Updater& updater) {
        testserver::Clear();
        testserver::Script({"{}", R"({"delay": 6})"});
        updater.Click(kInstallButton);
        const auto confirmation = updater.TakeMessageBox(kStartTimeout, IDYES);
        ASSERT_TRUE(confirmation);
        ASSERT_TRUE(WaitUntil(
            [&] {
                return updater.Text(kStatusBox).starts_with(L"Downloading only changed file: ");
            },
            kRunTimeout))
            << WideToUtf8(updater.Text(kStatusBox));
        ASSERT_FALSE(updater.Enabled(kCheckButton));
        ASSERT_TRUE(updater.Enabled(kCancelButton));
    }
    void ExpectUnchanged() const { EXPECT_EQ(updatertest::StateOf(folder_), installed_); }

    static inline ReleaseChange change_;
    std::wstring folder_;
    updatertest::FolderState installed_;
    TempFolder caseFolder_;
};

}  // namespace updaterwindowtest
