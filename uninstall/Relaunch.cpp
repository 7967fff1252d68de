#include "uninstall/Relaunch.h"

#include <shellapi.h>

#include <cstdint>
#include <cwctype>
#include <exception>
#include <filesystem>

#include "common/ComApartment.h"
#include "common/CommandLine.h"
#include "common/Crypto.h"
#include "common/Error.h"
#include "common/Simulation.h"
#include "common/InstallFolder.h"
#include "common/UniqueHandle.h"
#include "common/WriteProbe.h"
#include "uninstall/Removal.h"

namespace vantrel {

namespace {

namespace fs = std::filesystem;

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;

constexpr DWORD kPathUnits = 32768;
// Long enough for the interactive start to end and release its own file.
constexpr DWORD kParentWaitMilliseconds = 15000;

constexpr wchar_t kConfirmCaption[] = L"Vantrel uninstall";
constexpr wchar_t kConfirmText[] =
    L"Uninstall Vantrel Tessivo?\n\nSaved charts, jobs and login settings will be retained.";
constexpr wchar_t kCompleteCaption[] = L"Uninstall complete";
constexpr wchar_t kCompleteText[] =
    L"Vantrel Tessivo was uninstalled.\nSaved charts, jobs and login settings are retained.";
constexpr wchar_t kErrorCaption[] = L"Uninstall error";

std::wstring OwnProgramPath() {
    std::vector<wchar_t> buffer(kPathUnits);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), kPathUnits);
    if (length == 0)
        throw Error("Cannot locate program.");
    return std::wstring(buffer.data(), length);
}

std::wstring TemporaryCopyPath() {
    std::vector<wchar_t> buffer(kPathUnits);
    const DWORD length = GetTempPathW(kPathUnits, buffer.data());
    if (length == 0)
        throw Error("Cannot locate temporary folder.");
    const std::wstring name = L"VantrelUninstall-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount64()) + L".exe";
    return (fs::path(std::wstring(buffer.data(), length)) / name).wstring();
}

void InteractiveStart() {
    const std::wstring program = OwnProgramPath();
    const std::wstring folder = fs::path(program).parent_path().wstring();
    if (!HasInstallationMarker(folder))
        throw Error("Installation marker is missing.");
    if (MessageBoxW(nullptr, kConfirmText, kConfirmCaption, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;

    const std::wstring copy = TemporaryCopyPath();
    if (!CopyFileW(program.c_str(), copy.c_str(), TRUE))
        throw Error("Cannot prepare uninstaller.");
    std::wstring commandLine = QuoteArgument(copy) + L" " + kRemoveOption + L" " +
                               QuoteArgument(folder) + L" " +
                               std::to_wstring(GetCurrentProcessId());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(copy.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &process))
        throw Error("Cannot start uninstaller.");
    // Nobody waits: this process has to end so that its file can go.
    UniqueKernelHandle(process.hThread).reset();
    UniqueKernelHandle(process.hProcess).reset();
}

void WaitForParent(DWORD processId) {
    const UniqueKernelHandle parent(OpenProcess(SYNCHRONIZE, FALSE, processId));
    // Gone already, or still there after the wait: the removal goes on either
    // way, and a file still in use then stops it with its own message.
    if (parent)
        WaitForSingleObject(parent.get(), kParentWaitMilliseconds);
}

bool NeedsElevation(const std::wstring& folder) {
    if (SimulationRequested(kSimulateUninstallElevation))
        return true;
    const std::wstring location = ProbeLocation(folder);
    return location.empty() || !CanWriteWithoutElevation(location);
}

// Only the exit code comes back: the elevated run shows nothing.
void RunElevatedRemoval(const std::wstring& folder) {
    const std::wstring program = OwnProgramPath();
    const std::wstring parameters = std::wstring(kTestRemoveOption) + L" " + QuoteArgument(folder);
    SHELLEXECUTEINFOW execute{};
    execute.cbSize = sizeof execute;
    execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    execute.lpVerb = L"runas";
    execute.lpFile = program.c_str();
    execute.lpParameters = parameters.c_str();
    execute.nShow = SW_HIDE;
    const bool started = ShellExecuteExW(&execute);
    const UniqueKernelHandle process(execute.hProcess);
    if (!started || !process)
        throw Error("Approve Windows permission to uninstall from this protected folder.");
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code))
        code = kExitFailure;
    if (code != 0)
        throw Error("Could not remove the protected program files.");
}

void RemovalRun(const std::wstring& folder, const std::wstring& parentId) {
    WaitForParent(ParseProcessId(parentId));
    if (NeedsElevation(folder)) {
        RunElevatedRemoval(folder);
        // The elevated run may be another account; the entries are this user's.
        RemoveUserEntries(folder);
    } else {
        RemoveInstallation(folder, true);
    }
    MessageBoxW(nullptr, kCompleteText, kCompleteCaption, MB_ICONINFORMATION);
}

}  // namespace

DWORD ParseProcessId(const std::wstring& text) {
    std::size_t at = 0;
    while (at < text.size() && std::iswspace(text[at]))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == L'+' || text[at] == L'-'))
        negative = text[at++] == L'-';
    const std::size_t digits = at;
    std::uint64_t value = 0;
    bool tooLarge = false;
    for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at) {
        if (tooLarge)
            continue;
        value = value * 10 + static_cast<unsigned>(text[at] - L'0');
        tooLarge = value > 0xFFFFFFFFu;
    }
    if (at == digits)
        throw Error("invalid stoul argument");
    if (tooLarge)
        throw Error("stoul argument out of range");
    const auto magnitude = static_cast<std::uint32_t>(value);
    return negative ? 0u - magnitude : magnitude;
}

std::wstring ProbeLocation(const std::wstring& folder) {
    for (const std::wstring& path : FolderAndAncestors(folder)) {
        DWORD error = 0;
        switch (QueryPathState(path, error)) {
            case PathState::kPresent:
                return path;
            case PathState::kFailed:
                return {};
            case PathState::kAbsent:
                break;
        }
    }
    return {};
}

int RunUninstaller(const std::vector<std::wstring>& arguments) {
    const ComApartment com;
    if (arguments.size() == 3 && arguments[1] == kTestRemoveOption) {
        try {
            RemoveInstallation(arguments[2], false);
            return kExitSuccess;
        } catch (const std::exception&) {
            return kExitFailure;
        }
    }
    try {
        if (arguments.size() == 4 && arguments[1] == kRemoveOption) {
            RemovalRun(arguments[2], arguments[3]);
        } else {
            InteractiveStart();
        }
        return kExitSuccess;
    } catch (const std::exception& failure) {
        MessageBoxW(nullptr, Utf8ToWide(failure.what(), kUninstallerCrypto).c_str(), kErrorCaption,
                    MB_ICONERROR);
        return kExitFailure;
    }
}

}  // namespace vantrel
