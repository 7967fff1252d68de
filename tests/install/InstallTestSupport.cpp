#include "tests/install/InstallTestSupport.h"

#include <algorithm>
#include <stdexcept>

#include "common/CommandLine.h"
#include "tests/support/TestSupport.h"

namespace installtest {

std::wstring StandIn(const std::wstring& version) {
    return vantreltest::ProgramFolder() + L"\\standin-" + version + L".exe";
}

HeldFile::HeldFile(const std::wstring& path) {
    static unsigned counter = 0;
    const std::wstring name = L"vantrel-held-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter++);
    vantrel::UniqueKernelHandle ready(
        CreateEventW(nullptr, TRUE, FALSE, (name + L"-ready").c_str()));
    release_.reset(CreateEventW(nullptr, TRUE, FALSE, (name + L"-release").c_str()));
    if (!ready || !release_)
        throw std::runtime_error("cannot create the holder's events");

    std::wstring commandLine =
        vantrel::QuoteArgument(vantreltest::ProgramFolder() + L"\\file-holder.exe") + L" " +
        vantrel::QuoteArgument(path) + L" " + name;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        throw std::runtime_error("cannot start file-holder.exe");
    CloseHandle(process.hThread);
    process_.reset(process.hProcess);
    const HANDLE waits[] = {ready.get(), process_.get()};
    if (WaitForMultipleObjects(2, waits, FALSE, 30000) != WAIT_OBJECT_0) {
        SetEvent(release_.get());
        throw std::runtime_error("file-holder.exe did not open the file");
    }
}

HeldFile::~HeldFile() {
    SetEvent(release_.get());
    WaitForSingleObject(process_.get(), 30000);
}

}  // namespace installtest
