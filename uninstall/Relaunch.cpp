#include "uninstall/Relaunch.h"

#include <cstdint>

#include "common/ComApartment.h"
#include "common/CommandLine.h"
#include "common/Error.h"
#include "common/ExitCodes.h"
#include "common/HeldProgram.h"
#include "common/InstallFolder.h"
#include "common/Paths.h"
#include "common/Process.h"
#include "common/Simulation.h"
#include "common/Text.h"
#include "common/UniqueHandle.h"
#include "common/WriteProbe.h"
#include "uninstall/CanonicalFolder.h"
#include "uninstall/HeldInstallation.h"
#include "uninstall/Removal.h"
#include "uninstall/UninstallerMessages.h"
#include "uninstall/UserEntries.h"

namespace vantrel {

namespace {

// Long enough for the interactive start to end and release its own file.
constexpr DWORD kParentWaitMilliseconds = 15000;

constexpr wchar_t kConfirmCaption[] = L"Vantrel uninstall";
constexpr wchar_t kConfirmText[] =
    L"Uninstall Vantrel Tessivo?\n\nSaved charts, jobs and login settings will be retained.";
constexpr wchar_t kCompleteCaption[] = L"Uninstall complete";
constexpr wchar_t kCompleteText[] =
    L"Vantrel Tessivo was uninstalled.\nSaved charts, jobs and login settings are retained.";
constexpr wchar_t kErrorCaption[] = L"Uninstall error";

constexpr char kNoProgramPath[] = "Cannot locate program.";

constexpr char kCannotPrepare[] = "Cannot prepare uninstaller.";
// Names tried in the temporary folder before the copy gives up.
constexpr unsigned kCopyNames = 100;

std::wstring TemporaryFolder() {
    std::vector<wchar_t> buffer(kLongPathUnits);
    const DWORD length = GetTempPathW(kLongPathUnits, buffer.data());
    if (length == 0)
        throw Error("Cannot locate temporary folder.");
    return std::wstring(buffer.data(), length);
}

// "VantrelUninstall-<process id>-<n>.exe" under the first n whose name is
// free: anything another process has put there, a link included, stays as it
// is and the copy takes the next name.
HeldProgram WriteTemporaryCopy(const HeldProgram& program) {
    const std::wstring stem = JoinPath(
        TemporaryFolder(), L"VantrelUninstall-" + std::to_wstring(GetCurrentProcessId()) + L"-");
    for (unsigned n = 1; n <= kCopyNames; ++n)
        if (std::optional<HeldProgram> copy = WriteHeldCopy(
                program.file.get(), stem + std::to_wstring(n) + L".exe", kCannotPrepare))
            return std::move(*copy);
    throw Error(kCannotPrepare);
}

void InteractiveStart() {
    const std::wstring program = RunningProgramPath(kNoProgramPath);
    const std::wstring folder = ParentFolder(program);
    if (!HasInstallationMarker(folder))
        throw Error("Installation marker is missing.");
    if (MessageBoxW(nullptr, kConfirmText, kConfirmCaption, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;

    // Copied from the file this process runs from, and started as the copy
    // that was written: both held from here until the copy runs.
    const HeldProgram running = HoldRunningProgram(kNoProgramPath);
    HeldProgram copy = WriteTemporaryCopy(running);
    std::wstring commandLine = QuoteArgument(copy.path) + L" " + kRemoveOption + L" " +
                               QuoteArgument(folder) + L" " +
                               std::to_wstring(GetCurrentProcessId());
    // Nobody waits: this process has to end so that its file can go.
    if (!CreateHeldProcess(std::move(copy), std::move(commandLine), folder))
        throw Error("Cannot start uninstaller.");
}

void WaitForParent(DWORD processId) {
    const UniqueKernelHandle parent(OpenProcess(SYNCHRONIZE, FALSE, processId));
    // Gone already, or still there after the wait: the removal goes on either
    // way, and a file still in use then stops it with its own message.
    if (parent)
        WaitForSingleObject(parent.get(), kParentWaitMilliseconds);
}

bool NeedsElevation(const std::wstring& folder) {
    if (SimulationRequested(Simulation::kUninstallElevation))
        return true;
    const std::wstring location = ProbeLocation(folder);
    return location.empty() || !CanWriteWithoutElevation(location);
}

// Only the exit code comes back: the elevated run shows nothing. A folder
// that anyone but the administrators can change gets no elevated run at all:
// a process with administrator rights working there could be steered by
// that user. The elevated run judges the folder again on its own.
void RunElevatedRemoval(const std::wstring& folder) {
    const std::wstring canonical = CanonicalFolder(folder);
    CheckRemovalFolder(canonical);
    RequireAdministratorFolder(canonical);
    const std::wstring parameters = std::wstring(kTestRemoveOption) + L" " + QuoteArgument(folder);
    const std::optional<DWORD> code =
        RunElevatedAndWait(HoldRunningProgram(kNoProgramPath), parameters, nullptr);
    if (!code)
        throw Error("Approve Windows permission to uninstall from this protected folder.");
    if (*code != 0)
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
    const std::optional<LeadingDecimal> number = ReadLeadingDecimal(text);
    if (!number)
        throw Error("invalid stoul argument");
    if (number->magnitude >= kBeyond32Bits)
        throw Error("stoul argument out of range");
    const auto magnitude = static_cast<std::uint32_t>(number->magnitude);
    return number->negative ? 0u - magnitude : magnitude;
}

std::wstring ProbeLocation(const std::wstring& folder) {
    // An unexpected status failure on the way up makes the folder protected.
    const NearestFolder nearest =
        FindNearestExistingFolder(folder, OnStatusFailure::kStop, PathStatusFollowingLinks);
    return nearest.exists ? nearest.path : std::wstring();
}

int RunUninstaller(const std::vector<std::wstring>& arguments) {
    const ComApartment com;
    if (arguments.size() == 3 && arguments[1] == kTestRemoveOption) {
        try {
            RemoveProtectedInstallation(arguments[2]);
            return kExitSuccess;
        } catch (...) {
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
    } catch (...) {
        MessageBoxW(nullptr, Utf8ToWide(HandledFailureSentence(), kUninstallerText).c_str(),
                    kErrorCaption, MB_ICONERROR);
        return kExitFailure;
    }
}

}  // namespace vantrel
