// The installation of the installer's command-line modes in-process, so that
// an import hook can do what another process of the user would try at the
// worst moment: after the folder checks, just before the first file is
// written. This program carries the payload as the installer does.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>

#include "common/Error.h"
#include "common/InstallationLock.h"
#include "common/SimulationSwitches.h"
#include "common/UniqueHandle.h"
#include "setup/InstallerMessages.h"
#include "setup/engine/InstallSequence.h"
#include "setup/payload/Payload.h"
#include "setup/shell/CommandLineModes.h"
#include "tests/support/ImportHook.h"
#include "tests/support/TestSupport.h"

using namespace vantrel;
using vantreltest::ImportHook;
using vantreltest::TempFolder;

namespace {

constexpr char kCanary[] = "canary: not the installer's";

// Runs `action` once, at the first write of a file inside `folder`.
struct FirstWrite {
    std::wstring folder;
    std::function<void()> action;
};
FirstWrite firstWrite;
ImportHook* createHook = nullptr;

HANDLE WINAPI CreateFileAtFirstWrite(LPCWSTR path, DWORD access, DWORD share,
                                     LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                     HANDLE pattern) {
    if (firstWrite.action && (access & GENERIC_WRITE) != 0 &&
        std::wstring_view(path).starts_with(firstWrite.folder + L"\\")) {
        const std::function<void()> action = std::move(firstWrite.action);
        firstWrite.action = nullptr;
        action();
    }
    return createHook->Original<decltype(&CreateFileW)>()(path, access, share, security,
                                                          disposition, flags, pattern);
}

// The names in a folder and the content of each file.
std::map<std::wstring, std::string> Contents(const std::wstring& folder) {
    std::map<std::wstring, std::string> contents;
    for (const std::wstring& name : vantreltest::FolderEntries(folder))
        contents[name] = vantreltest::ReadBytes(folder + L"\\" + name);
    return contents;
}

class ElevatedInstallation : public ::testing::Test {
  protected:
    void SetUp() override {
        ProcessPhotoPackSources().localPhotoPackFolder = vantreltest::PayloadFolder();
    }
    // The administrators' own folders, as Program Files is on Windows: this
    // platform reports every folder as the user's.
    vantreltest::ScopedEnvironmentVariable administratorOnly_{
        SimulationVariable(Simulation::kAdministratorOnlyFolders), L"1"};
    TempFolder temp_;
};

// The installation folder, or the folder above it, renamed aside and a link
// to a folder elsewhere put in its place once the checks are done. The
// folders are held from the check on, so the rename fails and the files
// reach the folder that was checked; the canaries elsewhere stay as they were.
TEST_F(ElevatedInstallation, AFolderSwappedForALinkAfterTheCheckSendsNoFileElsewhere) {
    for (const bool swapAbove : {false, true}) {
        SCOPED_TRACE(swapAbove ? "the folder above" : "the installation folder");
        const TempFolder temp;
        const std::wstring above = temp / L"above";
        const std::wstring folder = above + L"\\Vantrel";
        ASSERT_TRUE(CreateDirectoryW(above.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        // Elsewhere, laid out so that the link puts the canaries where the
        // installation's files would go.
        const std::wstring elsewhere = temp / L"elsewhere";
        const std::wstring canaries = swapAbove ? elsewhere + L"\\Vantrel" : elsewhere;
        ASSERT_EQ(SHCreateDirectoryExW(nullptr, canaries.c_str(), nullptr), ERROR_SUCCESS);
        for (const wchar_t* name :
             {L"Vantrel Tessivo.exe", L"msvcp140.dll", L"vantrel-install.marker"})
            vantreltest::WriteBytes(canaries + L"\\" + name, kCanary);
        const std::map<std::wstring, std::string> before = Contents(canaries);

        const std::wstring swapped = swapAbove ? above : folder;
        DWORD swapError = ERROR_SUCCESS;
        firstWrite = {folder, [&] {
                          if (!MoveFileExW(swapped.c_str(), (temp / L"aside").c_str(), 0)) {
                              swapError = GetLastError();
                              return;
                          }
                          vantreltest::MakeFolderLink(swapped, elsewhere);
                      }};
        {
            ImportHook hook(L"kernel32.dll", "CreateFileW",
                            reinterpret_cast<void*>(&CreateFileAtFirstWrite));
            createHook = &hook;
            EXPECT_EQ(RunInstallElevated(folder), 0);
        }

        EXPECT_FALSE(firstWrite.action) << "no file was written";
        EXPECT_NE(swapError, static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_EQ(Contents(canaries), before);
        EXPECT_EQ(vantreltest::ReadBytes(folder + L"\\vantrel-install.marker"),
                  std::string(kInstallationMarker));
    }
}

// Another program of the system (an update, a removal) has the folder's lock
// all the while.
TEST_F(ElevatedInstallation, AnInstallationWaitsForTheLockThenRefusesAndChangesNothing) {
    const std::wstring folder = temp_ / L"Vantrel";
    InstallIntoFolder(folder, false, false);
    vantreltest::WriteBytes(folder + L"\\sample-front-back.csv", "edited");
    const std::map<std::wstring, std::string> before = Contents(folder);

    const UniqueKernelHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const UniqueKernelHandle locked(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread holder([&] {
        const UniqueFile handle(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                            nullptr));
        const InstallationLock lock = LockInstallation(handle.get(), {0, "busy"});
        SetEvent(locked.get());
        WaitForSingleObject(release.get(), INFINITE);
    });
    ASSERT_EQ(WaitForSingleObject(locked.get(), 30000), WAIT_OBJECT_0);
    EXPECT_EQ(vantreltest::ErrorOf([&] { InstallIntoFolder(folder, false, false); }),
              kInstallerLock.busy);
    EXPECT_EQ(vantreltest::ErrorOf([&] { InstallAsAdministrator(folder); }), kInstallerLock.busy);
    SetEvent(release.get());
    holder.join();
    EXPECT_EQ(Contents(folder), before);

    // Once the lock is free, the same installation goes through.
    InstallIntoFolder(folder, false, false);
    EXPECT_EQ(vantreltest::ReadBytes(folder + L"\\sample-front-back.csv"),
              vantreltest::ReadBytes(vantreltest::PayloadFolder() + L"\\sample-front-back.csv"));
}

}  // namespace
