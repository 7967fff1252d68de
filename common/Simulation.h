// Wine grants every process every right, so the end-to-end tests reach the
// paths a locked-down PC takes through test switches. Each one can only make
// a program refuse more or ask for more rights, never less.
//
// The programs that ship are linked with switches that are always off
// (SimulationOff.cpp): they read no environment variable and carry no switch
// name, so nothing outside a program can change what it decides about
// elevation. The test suites and the test builds of the programs
// (build/windows/bin/test-switches/) link SimulationSwitches.cpp instead, where
// each switch is an environment variable set to "1".
#pragma once

namespace vantrel {

enum class Simulation {
    // The installer's administrator test answers "no".
    kSetupStandardUser,
    // The installer's write probe answers "needs elevation".
    kSetupProtectedFolder,
    // The uninstaller's removal run treats the folder as protected.
    kUninstallElevation,
    // The updater does not count as elevated, so a folder its write probe
    // refuses sends the operation to an elevated copy. That copy is an
    // administrator and does not inherit the switch.
    kUpdaterStandardUser,
    // Every folder's security counts as the administrators' own, as Program
    // Files is on Windows, so that an elevated copy may be started for it.
    // The test platform reports every folder as the user's; the switch
    // reaches the elevation paths there, and the folder checks by handle
    // still apply.
    kAdministratorOnlyFolders,
    // Every folder's security counts as letting another user change it, as a
    // standard user's own folder is for an administrator who approved an
    // elevated copy: an elevated process then works in no folder at all.
    // kAdministratorOnlyFolders wins where both are on.
    kFoldersOfAnotherUser,
    // A run holds still once it starts replacing installed files, until the
    // suite lets it go (ShutdownBlock.cpp), so that its window can be asked
    // to let the session end meanwhile.
    kPauseWhileReplacingFiles,
};

// True when the switch is on; always false in a program that ships.
bool SimulationRequested(Simulation switchName);

// Turns the switch off for the processes this one starts from now on, and on
// again; nothing in a program that ships.
void PassSimulationToChildren(Simulation switchName, bool pass);

}  // namespace vantrel
