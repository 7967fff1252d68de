// The updater's start-up pieces called in-process: the relaunch from a
// verified cache copy (with the start itself observed through the program's
// import of ShellExecuteExW), the identity test of two folders, and the
// discovery of the installation folder from the registrations.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <optional>
#include <string>
#include <vector>

#include "common/CommandLine.h"
#include "common/Registration.h"
#include "common/SimulationSwitches.h"
#include "common/UniqueHandle.h"
#include "common/WriteProbe.h"
#include "tests/support/ImportHook.h"
#include "tests/support/SwapAttempt.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowDriver.h"
#include "tests/updater/UpdaterTestSupport.h"
#include "tests/updatershell/ShellTestSupport.h"
#include "updater/shell/InstallationDiscovery.h"
#include "updater/shell/SelfRelaunch.h"

using namespace vantrel;
using vantreltest::ErrorOf;
using vantreltest::ReadBytes;
using vantreltest::TempFolder;
using vantreltest::WriteBytes;

namespace {

using updatershelltest::LocalAppData;
using updatershelltest::RemoveRegistrations;
using updatershelltest::UpdaterCacheFolder;
using updatershelltest::WriteLocation;

// One call of ShellExecuteExW as the program made it.
struct Start {
    std::wstring verb, file, parameters, directory;
    int show = 0;
    bool standardUserSwitch = false;  // the standard-user switch was set during the call
};
std::vector<Start> starts;
bool startSucceeds = true;
// Set by a case that lets the start happen: another process tries to put a
// program of its own under the copy's name first, and the started process's
// exit code is kept.
std::optional<std::wstring> plantedProgram;
std::optional<vantreltest::SwapAttempt> attempt;
std::optional<DWORD> startedExitCode;
const vantreltest::ImportHook* startHook = nullptr;

BOOL WINAPI RecordStart(SHELLEXECUTEINFOW* info) {
    const auto text = [](LPCWSTR value) { return value ? std::wstring(value) : std::wstring(); };
    starts.push_back({text(info->lpVerb), text(info->lpFile), text(info->lpParameters),
                      text(info->lpDirectory), info->nShow,
                      SimulationRequested(Simulation::kUpdaterStandardUser)});
    if (plantedProgram) {
        attempt.emplace(info->lpFile, *plantedProgram, true);
        const BOOL started = startHook->Original<decltype(&ShellExecuteExW)>()(info);
        DWORD code = 0;
        if (started && info->hProcess && WaitForSingleObject(info->hProcess, 30000) == 0 &&
            GetExitCodeProcess(info->hProcess, &code))
            startedExitCode = code;
        return started;
    }
    if (!startSucceeds) {
        SetLastError(ERROR_CANCELLED);
        return FALSE;
    }
    // Stands for the started process.
    info->hProcess = OpenProcess(SYNCHRONIZE, FALSE, GetCurrentProcessId());
    return TRUE;
}

// Test builds count every folder as the administrators' own with this
// switch, as Program Files is on Windows; the test platform reports every
// folder as the user's.
vantreltest::ScopedEnvironmentVariable AdministratorOnlyFolders() {
    return vantreltest::ScopedEnvironmentVariable(
        SimulationVariable(Simulation::kAdministratorOnlyFolders), L"1");
}

bool ProbeFails(const std::wstring&) {
    return false;
}

// An "installed updater": any content will do, the relaunch hashes and copies
// it. Each case has content of its own, so its cache folder is its own, and
// removed afterwards.
class Relaunching : public ::testing::Test {
  protected:
    void SetUp() override {
        starts.clear();
        startSucceeds = true;
        startHook = &hook_;
        bytes_ = "updater stand-in of " +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        WriteBytes(Installed(), bytes_);
    }
    void TearDown() override {
        attempt.reset();
        plantedProgram.reset();
        startedExitCode.reset();
        vantreltest::RemoveTree(UpdaterCacheFolder(bytes_));
    }

    std::wstring Installed() const { return temp_ / kUpdaterProgramFile; }
    std::wstring Copy() const { return UpdaterCacheFolder(bytes_) + L"\\" + kUpdaterProgramFile; }
    std::string RelaunchError(const std::wstring& folder) const {
        return ErrorOf([&] { Relaunch(nullptr, folder); });
    }

    TempFolder temp_;
    std::string bytes_;
    vantreltest::ImportHook hook_{L"shell32.dll", "ShellExecuteExW",
                                  reinterpret_cast<void*>(&RecordStart)};
};

TEST_F(Relaunching, StartsAVerifiedCopyNamedByDigestForAWritableFolder) {
    ASSERT_EQ(RelaunchError(temp_.Path()), "");

    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].verb, L"open");
    EXPECT_EQ(starts[0].file, Copy());
    EXPECT_EQ(starts[0].directory, UpdaterCacheFolder(bytes_));
    EXPECT_EQ(starts[0].show, SW_SHOWNORMAL);
    EXPECT_EQ(starts[0].parameters, L"--folder \"" + temp_.Path() + L"\" --check");
    EXPECT_EQ(ReadBytes(Copy()), bytes_);

    // Once made, the copy is only verified: a copy over it would fail while
    // another process holds it, a verification does not.
    {
        vantreltest::HeldFile held(Copy());
        EXPECT_EQ(RelaunchError(temp_.Path()), "");
    }
    EXPECT_EQ(starts.size(), 2u);
}

TEST_F(Relaunching, AProtectedFolderIsHandedToAnElevatedCopyWithTheFolderUnchanged) {
    const vantreltest::ScopedEnvironmentVariable administratorsOnly = AdministratorOnlyFolders();
    // Typed with a trailing backslash: the copy must split it back unchanged,
    // with "--check" still the fourth entry.
    const std::wstring folder = temp_.Path() + L"\\";
    vantreltest::ImmutableFolder immutable(temp_.Path());
    ASSERT_TRUE(immutable.Made());
    ASSERT_EQ(RelaunchError(folder), "");

    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].verb, L"runas");
    const std::vector<std::wstring> arguments =
        vantreltest::SplitCommandLine(QuoteArgument(starts[0].file) + L" " + starts[0].parameters);
    EXPECT_EQ(arguments, (std::vector<std::wstring>{Copy(), L"--folder", folder, L"--check"}));
}

TEST_F(Relaunching, AnElevatedCopyDoesNotInheritTheStandardUserSwitch) {
    vantreltest::ScopedEnvironmentVariable standardUser(
        SimulationVariable(Simulation::kUpdaterStandardUser), L"1");
    const vantreltest::ScopedEnvironmentVariable administratorsOnly = AdministratorOnlyFolders();
    EXPECT_FALSE(ProcessIsElevated());
    ASSERT_EQ(RelaunchError(temp_.Path()), "");
    {
        vantreltest::ImmutableFolder immutable(temp_.Path());
        ASSERT_TRUE(immutable.Made());
        ASSERT_EQ(RelaunchError(temp_.Path()), "");
    }
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].verb, L"open");
    EXPECT_TRUE(starts[0].standardUserSwitch);
    EXPECT_EQ(starts[1].verb, L"runas");
    EXPECT_FALSE(starts[1].standardUserSwitch);
    // This process stays what it was.
    EXPECT_FALSE(ProcessIsElevated());
}

TEST_F(Relaunching, AFolderThatNeedsElevationButIsNotTheAdministratorsAloneGetsNoCopy) {
    const std::wstring windows = [] {
        wchar_t path[MAX_PATH] = {};
        GetWindowsDirectoryW(path, MAX_PATH);
        return std::wstring(path);
    }();
    struct Case {
        const char* name;
        std::wstring folder;
        bool administratorsOnly;  // the folder's security passes the check
        std::string failure;
    };
    const Case cases[] = {
        {"the user's own folder that refuses the user's writes", temp_.Path(), false,
         "This folder can be changed by others than administrators, so the update does not run "
         "with administrator rights there; give your account permission to change the folder, "
         "then retry."},
        {"the Windows folder", windows, true,
         "This is a Windows system folder, not a Vantrel installation; select the folder where "
         "Vantrel is installed."},
    };
    // The probe fails wherever it looks, as for a folder denying this user
    // "create files" or one that only administrators can write.
    SetWriteProbeForTesting(&ProbeFails);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<vantreltest::ScopedEnvironmentVariable> administratorsOnly;
        if (c.administratorsOnly)
            administratorsOnly.emplace(SimulationVariable(Simulation::kAdministratorOnlyFolders),
                                       L"1");
        EXPECT_EQ(RelaunchError(c.folder), c.failure);
        EXPECT_TRUE(starts.empty());
        EXPECT_FALSE(vantreltest::Exists(UpdaterCacheFolder(bytes_))) << "a copy was made";
    }
    // With the switch the user's folder counts as the administrators' own:
    // the elevated copy starts.
    {
        const vantreltest::ScopedEnvironmentVariable administratorsOnly =
            AdministratorOnlyFolders();
        EXPECT_EQ(RelaunchError(temp_.Path()), "");
    }
    SetWriteProbeForTesting(nullptr);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].verb, L"runas");
}

TEST_F(Relaunching, FailuresStartNothing) {
    // A copy edited after it was cached is never started, and stays.
    ASSERT_EQ(RelaunchError(temp_.Path()), "");
    starts.clear();
    WriteBytes(Copy(), bytes_ + "edited");
    EXPECT_EQ(RelaunchError(temp_.Path()), "Updater copy was modified.");
    EXPECT_EQ(ReadBytes(Copy()), bytes_ + "edited");
    EXPECT_TRUE(starts.empty());

    TempFolder empty;
    EXPECT_EQ(RelaunchError(empty.Path()),
              "Updater file is missing. Install the official updated setup once.");
    EXPECT_TRUE(starts.empty());

    // A declined elevation prompt, or any other refused start.
    WriteBytes(Copy(), bytes_);
    startSucceeds = false;
    EXPECT_EQ(RelaunchError(temp_.Path()), "Cannot open Vantrel updater.");
    EXPECT_EQ(starts.size(), 1u);
}

TEST_F(Relaunching, NoOtherProcessCanSwapTheCopyBetweenVerificationAndStart) {
    // A real program as the installed updater, so that the copy really starts:
    // file-probe.exe answers the relaunch's command line with 1000.
    bytes_ = ReadBytes(vantreltest::ProgramFolder() + L"\\file-probe.exe");
    WriteBytes(Installed(), bytes_);
    // Were it started in place of the copy, nothing would start.
    plantedProgram = temp_ / L"planted.exe";
    WriteBytes(*plantedProgram, "not a program");
    const vantreltest::ScopedEnvironmentVariable administratorsOnly = AdministratorOnlyFolders();
    for (const bool protectedFolder : {false, true}) {
        SCOPED_TRACE(protectedFolder ? "runas" : "open");
        std::optional<vantreltest::ImmutableFolder> immutable;
        if (protectedFolder) {
            immutable.emplace(temp_.Path());
            ASSERT_TRUE(immutable->Made());
        }
        attempt.reset();
        startedExitCode.reset();
        ASSERT_EQ(RelaunchError(temp_.Path()), "");
        ASSERT_TRUE(attempt);
        EXPECT_NE(attempt->renameAside, 0u);
        EXPECT_NE(attempt->replace, 0u);
        EXPECT_NE(attempt->write, 0u);
        EXPECT_NE(attempt->renameFolder, 0u);
        EXPECT_EQ(startedExitCode, std::optional<DWORD>(1000));
    }
    EXPECT_EQ(ReadBytes(Copy()), bytes_);
}

// Whatever writes the copy, the system's file copy or a write through a handle,
// stops halfway, and the process ends there as at a kill or a power cut:
// nothing is cleaned up.
bool InUpdaterCache(const std::wstring& path) {
    return path.find(L"\\VantrelServer\\Updater\\") != std::wstring::npos;
}

[[noreturn]] void EndProcessNow() {
    TerminateProcess(GetCurrentProcess(), 3);
    ExitProcess(3);
}

const vantreltest::ImportHook* writeHook = nullptr;

BOOL WINAPI CutShortWrite(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                          LPOVERLAPPED overlapped) {
    const auto original = writeHook->Original<decltype(&WriteFile)>();
    wchar_t path[MAX_PATH * 2] = {};
    if (!GetFinalPathNameByHandleW(file, path, MAX_PATH * 2, 0) || !InUpdaterCache(path))
        return original(file, data, size, written, overlapped);
    original(file, data, size / 2, written, overlapped);
    EndProcessNow();
}

BOOL WINAPI CutShortCopy(LPCWSTR source, LPCWSTR target, BOOL /*failIfExists*/) {
    if (!InUpdaterCache(target))
        return FALSE;
    const std::string bytes = ReadBytes(source);
    WriteBytes(target, bytes.substr(0, bytes.size() / 2));
    EndProcessNow();
}

TEST_F(Relaunching, ACopyCutShortDoesNotStopTheNextStart) {
    EXPECT_EXIT(
        {
            const vantreltest::ImportHook write(L"kernel32.dll", "WriteFile",
                                                reinterpret_cast<void*>(&CutShortWrite));
            writeHook = &write;
            // Only where the program still imports the system's file copy.
            std::optional<vantreltest::ImportHook> copy;
            try {
                copy.emplace(L"kernel32.dll", "CopyFileW", reinterpret_cast<void*>(&CutShortCopy));
            } catch (const std::runtime_error&) {
            }
            Relaunch(nullptr, temp_.Path());
        },
        ::testing::ExitedWithCode(3), "");
    // What the cut left: one file, shorter than the updater and the start of it.
    const std::vector<std::wstring> left = vantreltest::FolderEntries(UpdaterCacheFolder(bytes_));
    ASSERT_EQ(left.size(), 1u);
    const std::string part = ReadBytes(UpdaterCacheFolder(bytes_) + L"\\" + left[0]);
    EXPECT_LT(part.size(), bytes_.size());
    EXPECT_TRUE(bytes_.starts_with(part));

    EXPECT_EQ(RelaunchError(temp_.Path()), "");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].file, Copy());
    EXPECT_EQ(ReadBytes(Copy()), bytes_);
}

TEST(ElevationTest, TheTestPlatformRunsEveryProcessElevated) {
    // Under Wine every process is an administrator: the relaunch from Begin
    // is reached through the standard-user switch only.
    EXPECT_TRUE(ProcessIsElevated());
}

TEST(SameFileObjectTest, ComparesIdentityNotSpelling) {
    TempFolder temp;
    const std::wstring folder = temp / L"Vantrel";
    const std::wstring other = temp / L"Other";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(other.c_str(), nullptr));
    EXPECT_TRUE(SameFileObject(folder, folder + L"\\"));
    EXPECT_TRUE(SameFileObject(folder, temp / L"Other\\..\\VANTREL"));
    EXPECT_FALSE(SameFileObject(folder, other));
    const std::string missing = ErrorOf([&] { SameFileObject(folder, temp / L"missing"); });
    EXPECT_TRUE(missing.starts_with("equivalent: ")) << missing;
    EXPECT_TRUE(missing.ends_with("missing\"")) << missing;
}

// --- Discovery ---------------------------------------------------------------

class Discovery : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        installation_ = updatertest::InstallSuiteInstallation(temp_);
        // A folder with everything but a valid marker.
        unmarked_ = *temp_ / L"unmarked";
        ASSERT_TRUE(CreateDirectoryW(unmarked_.c_str(), nullptr));
        WriteBytes(unmarked_ + L"\\Vantrel Tessivo.exe",
                   ReadBytes(installation_ + L"\\Vantrel Tessivo.exe"));
        WriteBytes(unmarked_ + L"\\vantrel-install.marker",
                   "Vantrel server ID installation v1\r\n");
    }
    static void TearDownTestSuite() { temp_.reset(); }
    void SetUp() override { RemoveRegistrations(); }
    void TearDown() override { RemoveRegistrations(); }

    static inline std::unique_ptr<TempFolder> temp_;
    static inline std::wstring installation_;
    static inline std::wstring unmarked_;
};

TEST_F(Discovery, ARegisteredInstallationWinsOverTheDefaultFolder) {
    const std::wstring defaultFolder = LocalAppData() + L"\\Programs\\Vantrel Tessivo";
    EXPECT_EQ(DiscoverInstallationFolder(), defaultFolder);

    // Taken exactly as stored, trailing backslash included.
    WriteLocation(kLegacyRegistrationKey, installation_ + L"\\");
    EXPECT_EQ(DiscoverInstallationFolder(), installation_ + L"\\");

    // The edition's own registration comes first, but only when it names an
    // installation whose version can be read.
    WriteLocation(kRegistrationKey, unmarked_);
    EXPECT_EQ(DiscoverInstallationFolder(), installation_ + L"\\");
    WriteLocation(kRegistrationKey, installation_, REG_EXPAND_SZ);
    EXPECT_EQ(DiscoverInstallationFolder(), installation_ + L"\\");
    WriteLocation(kRegistrationKey, installation_);
    EXPECT_EQ(DiscoverInstallationFolder(), installation_);

    RegDeleteKeyW(HKEY_CURRENT_USER, kLegacyRegistrationKey);
    WriteLocation(kRegistrationKey, temp_->Path() + L"\\missing");
    EXPECT_EQ(DiscoverInstallationFolder(), defaultFolder);
}

TEST_F(Discovery, AValueWithoutTerminatorIsReadWithinItsSize) {
    // 32,768 characters and no terminator fill the whole 65,536-byte buffer.
    WriteLocation(kRegistrationKey, std::wstring(32768, L'x'), REG_SZ, false);
    WriteLocation(kLegacyRegistrationKey, installation_);
    EXPECT_EQ(DiscoverInstallationFolder(), installation_);
}

}  // namespace
