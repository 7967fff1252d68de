#include "updater/shell/SelfRelaunch.h"

#include <shellapi.h>
#include <shlobj.h>

#include "common/Paths.h"
#include "common/Text.h"
#include "common/Digest.h"
#include "common/Error.h"
#include "common/InstallFolder.h"
#include "common/Simulation.h"
#include "common/UniqueHandle.h"
#include "common/WriteProbe.h"
#include "protection/VerifiedRelease.h"
#include "updater/engine/GuardedFiles.h"
#include "updater/shell/UpdaterCommandLine.h"

namespace vantrel {

namespace {

constexpr char kUpdaterMissing[] =
    "Updater file is missing. Install the official updated setup once.";
constexpr char kNoUpdateCache[] = "Cannot locate update cache.";
constexpr char kCopyModified[] = "Updater copy was modified.";
constexpr char kCannotStart[] = "Cannot open Vantrel updater.";

// The copy that "runas" starts is an administrator: it must not inherit the
// switch that makes this process count as a standard user, or the chain that
// only a standard user starts would go on in every copy.
HINSTANCE StartCopy(HWND owner, bool elevate, const std::wstring& copy,
                    const std::wstring& parameters, const std::wstring& folder) {
    const bool simulated = elevate && SimulationRequested(kSimulateUpdaterStandardUser);
    if (simulated)
        SetEnvironmentVariableW(kSimulateUpdaterStandardUser, nullptr);
    const HINSTANCE started = ShellExecuteW(owner, elevate ? L"runas" : L"open", copy.c_str(),
                                            parameters.c_str(), folder.c_str(), SW_SHOWNORMAL);
    if (simulated)
        SetEnvironmentVariableW(kSimulateUpdaterStandardUser, L"1");
    return started;
}

}  // namespace

bool UpdaterWriteProbe(const std::wstring& folder) {
    return CanWriteWithoutElevation(folder);
}

bool ProcessIsElevated() {
    if (SimulationRequested(kSimulateUpdaterStandardUser))
        return false;
    UniqueKernelHandle token;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    // A token that cannot be asked counts as elevated: the operation then runs
    // and says why the folder cannot be changed, instead of asking again.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()) ||
        !GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size))
        return true;
    return elevation.TokenIsElevated != 0;
}

std::optional<std::wstring> LocalAppDataFolder() {
    UniqueCoTaskString path;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, path.put())))
        return std::nullopt;
    return std::wstring(path.get());
}

void Relaunch(HWND owner, const std::wstring& folder) {
    const std::wstring installed = JoinPath(folder, kUpdaterProgramFile);
    if (!PathExists(installed))
        throw Error(kUpdaterMissing);
    const std::optional<std::wstring> localAppData = LocalAppDataFolder();
    if (!localAppData)
        throw Error(kNoUpdateCache);
    const std::string digest = vantrelprotection::HashProtectedFile(installed);

    // Named by content: every updater version has its own copy, made once.
    const std::wstring cache =
        JoinPath(JoinPath(JoinPath(*localAppData, L"VantrelServer"), L"Updater"),
                 Utf8ToWide(digest, kUpdaterText));
    CreateFolderTree(cache);
    CheckRegularFolders(cache);
    const std::wstring copy = JoinPath(cache, kUpdaterProgramFile);
    if (!PathExists(copy))
        CopyUpdateFile(installed, copy);
    // Every start verifies the copy again: one altered after it was cached is
    // never started, and stays where it is.
    if (!DigestTextsEqual(vantrelprotection::HashProtectedFile(installed),
                          vantrelprotection::HashProtectedFile(copy)))
        throw Error(kCopyModified);

    const std::wstring parameters = RelaunchParameters(folder);
    const bool elevate = !UpdaterWriteProbe(folder);
    // A declined elevation prompt is a failed start as well.
    if (reinterpret_cast<INT_PTR>(StartCopy(owner, elevate, copy, parameters, cache)) <= 32)
        throw Error(kCannotStart);
}

}  // namespace vantrel
