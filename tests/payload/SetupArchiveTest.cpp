// The running program's own setup archive, opened on first use. A suite of
// its own: what it tests is the first request of a process.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/Error.h"
#include "common/Process.h"
#include "setup/payload/SetupArchive.h"
#include "tests/support/ImportHook.h"
#include "tests/support/TestSupport.h"

using namespace vantrel;

namespace {

// While set, the system reports this file as the running program, so that
// the opening reads a damaged copy of it.
std::wstring reportedProgram;
vantreltest::ImportHook* moduleNameHook = nullptr;

DWORD WINAPI ReportedModuleFileName(HMODULE module, LPWSTR buffer, DWORD size) {
    if (module != nullptr || reportedProgram.empty())
        return moduleNameHook->Original<decltype(&GetModuleFileNameW)>()(module, buffer, size);
    const DWORD length = static_cast<DWORD>(reportedProgram.size());
    if (length >= size)
        return 0;
    reportedProgram.copy(buffer, length);
    buffer[length] = L'\0';
    return length;
}

// One request on a thread of its own, as every Install runs on a new worker:
// the sentence it fails with, or "opened". A request that never returns is
// reported as such instead of holding the suite.
std::string RequestOnNewThread() {
    auto outcome = std::make_shared<std::promise<std::string>>();
    std::future<std::string> answer = outcome->get_future();
    std::thread([outcome] {
        try {
            TheSetupArchive();
            outcome->set_value("opened");
        } catch (const Error& error) {
            outcome->set_value(error.what());
        }
    }).detach();
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return "no answer within 30 seconds";
    return answer.get();
}

}  // namespace

TEST(TheSetupArchive, FailedOpeningIsStartedOverByEveryLaterRequest) {
    vantreltest::TempFolder folder;
    const std::wstring own = RunningProgramPath("cannot name the test program");
    // One byte after the footer: the footer is no longer the last 24 bytes.
    const std::wstring damaged = folder / L"setup.exe";
    vantreltest::WriteBytes(damaged, vantreltest::ReadBytes(own) + '\0');
    {
        vantreltest::ImportHook hook(L"kernel32.dll", "GetModuleFileNameW",
                                     reinterpret_cast<void*>(&ReportedModuleFileName));
        moduleNameHook = &hook;
        reportedProgram = damaged;
        EXPECT_EQ(RequestOnNewThread(), "The setup archive footer is damaged.");
        EXPECT_EQ(RequestOnNewThread(), "The setup archive footer is damaged.");
        reportedProgram.clear();
        moduleNameHook = nullptr;
    }
    // A failure keeps nothing: with the program's own file whole, the next
    // request opens it.
    ASSERT_EQ(RequestOnNewThread(), "opened");
    const PackedEntryView entry = FindPackedEntry(TheSetupArchive(), kMainProgramResourceId);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry.data), 4), "VLP1");
}
