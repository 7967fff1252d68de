// The test switches of the test suites and the test builds of the programs:
// environment variables set to "1".
#include "common/SimulationSwitches.h"

#include <windows.h>

#include <string>

namespace vantrel {

const wchar_t* SimulationVariable(Simulation switchName) {
    switch (switchName) {
        case Simulation::kSetupStandardUser:
            return L"VANTREL_SETUP_SIMULATE_STANDARD_USER";
        case Simulation::kSetupProtectedFolder:
            return L"VANTREL_SETUP_SIMULATE_PROTECTED_FOLDER";
        case Simulation::kUninstallElevation:
            return L"VANTREL_UNINSTALL_NEEDS_ELEVATION";
        case Simulation::kUpdaterStandardUser:
            return L"VANTREL_UPDATER_SIMULATE_STANDARD_USER";
        case Simulation::kAdministratorOnlyFolders:
            return L"VANTREL_SIMULATE_ADMINISTRATOR_ONLY_FOLDERS";
        case Simulation::kFoldersOfAnotherUser:
            return L"VANTREL_SIMULATE_FOLDERS_OF_ANOTHER_USER";
        case Simulation::kPauseWhileReplacingFiles:
            return L"VANTREL_PAUSE_WHILE_REPLACING_FILES";
    }
    return L"";
}

bool SimulationRequested(Simulation switchName) {
    wchar_t value[8] = {};
    const DWORD length = GetEnvironmentVariableW(SimulationVariable(switchName), value, 8);
    return length > 0 && length < 8 && std::wstring(value) == L"1";
}

void PassSimulationToChildren(Simulation switchName, bool pass) {
    SetEnvironmentVariableW(SimulationVariable(switchName), pass ? L"1" : nullptr);
}

}  // namespace vantrel
