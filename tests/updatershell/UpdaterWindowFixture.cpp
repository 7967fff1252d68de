#include "tests/updatershell/UpdaterWindowFixture.h"

#include <optional>

#include "common/SimulationSwitches.h"

namespace updaterwindowtest {

namespace {

[[maybe_unused]] ::testing::Environment* const desktop =
    ::testing::AddGlobalTestEnvironment(new vantreltest::OwnDesktop(L"VantrelUpdaterWindowTest"));

}  // namespace

std::wstring BuiltUpdater() {
    return vantreltest::ProgramFolder() + L"\\" + kUpdaterProgramFile;
}

std::wstring CachedCopyOf(const std::wstring& updater) {
    return UpdaterCacheFolder(ReadBytes(updater)) + L"\\" + kUpdaterProgramFile;
}

std::vector<vantreltest::ForeignWindow> UpdaterWindows() {
    return vantreltest::FindTopWindows(kUpdaterWindowClass);
}

std::unique_ptr<ProgramWindow> WaitForCopyWindow(DWORD notThisProcess) {
    std::optional<DWORD> copy;
    WaitUntil(
        [&] {
            for (const auto& window : UpdaterWindows())
                if (window.processId != notThisProcess)
                    copy = window.processId;
            return copy.has_value();
        },
        kStartTimeout);
    if (!copy)
        return nullptr;
    return std::make_unique<ProgramWindow>(*copy, kUpdaterWindowClass);
}

std::unique_ptr<Updater> StandardUserUpdater(const std::wstring& arguments,
                                             bool administratorsOnly) {
    const vantreltest::ScopedEnvironmentVariable standardUser(
        SimulationVariable(Simulation::kUpdaterStandardUser), L"1");
    std::optional<vantreltest::ScopedEnvironmentVariable> administrators;
    if (administratorsOnly)
        administrators.emplace(SimulationVariable(Simulation::kAdministratorOnlyFolders), L"1");
    return std::make_unique<Updater>(arguments,
                                     vantreltest::TestSwitchesProgram(kUpdaterProgramFile), true);
}

ReleaseChange ChangeToNextRelease() {
    ReleaseChange change;
    for (const std::wstring& name : vantreltest::FolderEntries(updatertest::NextReleaseFolder())) {
        const std::string next = ReadBytes(updatertest::NextReleaseFolder() + L"\\" + name);
        const std::wstring before = updatertest::PayloadFolder() + L"\\" + name;
        if (vantreltest::Exists(before) && ReadBytes(before) == next)
            continue;
        change.files.insert(name);
        change.digests.insert(vantreltest::DigestOf(next));
        change.bytes += next.size();
    }
    return change;
}

std::set<std::string> ObjectsRequested() {
    std::set<std::string> objects;
    for (const testserver::Request& request : testserver::Requests())
        if (request.path.starts_with("/objects/"))
            objects.insert(request.path.substr(9));
    return objects;
}

}  // namespace updaterwindowtest
