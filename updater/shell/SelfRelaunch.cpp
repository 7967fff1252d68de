#include "updater/shell/SelfRelaunch.h"

#include <shellapi.h>

#include <optional>

#include "common/Paths.h"
#include "common/Text.h"
#include "common/Digest.h"
#include "common/Error.h"
#include "common/FolderSecurity.h"
#include "common/HeldProgram.h"
#include "common/Process.h"
#include "common/Simulation.h"
#include "common/UniqueHandle.h"
#include "common/WriteProbe.h"
#include "protection/VerifiedRelease.h"
#include "updater/transaction/UpdaterMessages.h"
#include "updater/shell/UpdaterCommandLine.h"
#include "updater/shell/UserFolders.h"
#include "updater/transaction/FolderGuards.h"

namespace vantrel {

namespace {

constexpr char kUpdaterMissing[] =
    "Updater file is missing. Install the official updated setup once.";
constexpr char kCopyModified[] = "Updater copy was modified.";
constexpr char kCannotStart[] = "Cannot open Vantrel updater.";
constexpr char kSystemFolder[] =
    "This is a Windows system folder, not a Vantrel installation; select the folder where "
    "Vantrel is installed.";
constexpr char kNotAdministratorsOnly[] =
    "This folder can be changed by others than administrators, so the update does not run "
    "with administrator rights there; give your account permission to change the folder, then "
    "retry.";
constexpr char kAnotherUsersFolder[] =
    "Another user can change this folder, so the updater does not work in it with administrator "
    "rights; start Vantrel Updater without administrator rights from the account that uses this "
    "installation.";

// The copy that "runas" starts is an administrator: it must not inherit the
// switch that makes this process count as a standard user, or the chain that
// only a standard user starts would go on in every copy.
UniqueKernelHandle StartCopy(HWND owner, bool elevate, HeldProgram copy,
                             const std::wstring& parameters, const std::wstring& folder) {
    const bool simulated = elevate && SimulationRequested(Simulation::kUpdaterStandardUser);
    if (simulated)
        PassSimulationToChildren(Simulation::kUpdaterStandardUser, false);
    UniqueKernelHandle started =
        ShellExecuteHeld(std::move(copy), owner, elevate ? L"runas" : L"open", parameters,
                         folder.c_str(), SW_SHOWNORMAL);
    if (simulated)
        PassSimulationToChildren(Simulation::kUpdaterStandardUser, true);
    return started;
}

}  // namespace

bool UpdaterWriteProbe(const std::wstring& folder) {
    return CanWriteWithoutElevation(folder);
}

bool ProcessIsElevated() {
    // A token that cannot be asked counts as elevated: the operation then runs
    // and says why the folder cannot be changed, instead of asking again.
    return !SimulationRequested(Simulation::kUpdaterStandardUser) && TokenIsElevated();
}

void RefuseSystemFolder(const std::wstring& folder) {
    if (IsSystemFolder(folder))
        throw Error(kSystemFolder);
}

void RefuseElevationFor(const std::wstring& folder) {
    RefuseSystemFolder(folder);
    // The verdict is taken while the folders are held, then they go: the
    // elevated side judges again on its own, and holds what it works in.
    if (!HoldAdministratorFolder(folder))
        throw Error(kNotAdministratorsOnly);
}

void RefuseElevatedWorkIn(const std::wstring& folder, bool writable) {
    if (!writable) {
        RefuseElevationFor(folder);
        return;
    }
    RefuseSystemFolder(folder);
    if (!HoldAdministratorFolder(folder, FolderChangers::kAdministratorsAndThisAccount))
        throw Error(kAnotherUsersFolder);
}

void Relaunch(HWND owner, const std::wstring& folder) {
    // Decided before anything is copied: a folder that gets no elevated copy
    // gets no copy at all.
    const bool elevate = !UpdaterWriteProbe(folder);
    if (elevate)
        RefuseElevationFor(folder);
    const std::wstring installed = JoinPath(folder, kUpdaterProgramFile);
    if (!PathExists(installed))
        throw Error(kUpdaterMissing);
    const std::wstring copies = UpdaterCopiesFolder();
    // Read through one handle that keeps the installed updater as it was
    // hashed while the copy is made from it.
    const UniqueFile source = vantrelprotection::OpenProtectedFile(installed);
    const std::string digest = Sha256FileHex(source.get(), vantrelprotection::kSoftwareFileDigest);

    // Named by content: every updater version has its own copy, made once.
    const std::wstring cache = JoinPath(copies, Utf8ToWide(digest, kUpdaterText));
    CreateFolderTree(cache);
    CheckRegularFolders(cache);
    const std::wstring copyPath = JoinPath(cache, kUpdaterProgramFile);
    std::optional<HeldProgram> copy;
    if (!PathExists(copyPath))
        copy = WriteHeldCopy(source.get(), copyPath, kCannotCopy);
    // Every start verifies the copy again, through the handle that holds it
    // until the copy runs: one altered after it was cached is never started,
    // and stays where it is.
    if (!copy)
        copy = HoldProgramFile(copyPath, kCopyModified);
    if (!DigestTextsEqual(digest, HeldProgramDigest(*copy, kCopyModified)))
        throw Error(kCopyModified);

    const std::wstring parameters = RelaunchParameters(folder);
    // A declined elevation prompt is a failed start as well.
    if (!StartCopy(owner, elevate, std::move(*copy), parameters, cache))
        throw Error(kCannotStart);
}

}  // namespace vantrel
