// Wine grants every process every right, so the end-to-end tests reach the
// paths a locked-down PC takes through these environment variables. Each one
// can only make a program refuse more or ask for more rights, never less.
#pragma once

namespace vantrel {

// The installer's administrator test answers "no".
inline constexpr wchar_t kSimulateStandardUser[] = L"VANTREL_SETUP_SIMULATE_STANDARD_USER";
// The installer's write probe answers "needs elevation".
inline constexpr wchar_t kSimulateProtectedFolder[] = L"VANTREL_SETUP_SIMULATE_PROTECTED_FOLDER";
// The uninstaller's removal run treats the folder as protected.
inline constexpr wchar_t kSimulateUninstallElevation[] = L"VANTREL_UNINSTALL_NEEDS_ELEVATION";
// The updater does not count as elevated, so a folder its write probe refuses
// sends the operation to an elevated copy. That copy is an administrator and
// does not inherit the variable.
inline constexpr wchar_t kSimulateUpdaterStandardUser[] = L"VANTREL_UPDATER_SIMULATE_STANDARD_USER";

// True when the variable is set to "1".
bool SimulationRequested(const wchar_t* variable);

}  // namespace vantrel
