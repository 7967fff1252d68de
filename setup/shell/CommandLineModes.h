// The installer's command-line modes: its test and automation surface. They
// print nothing, show nothing, and answer with an exit code and, for the two
// verification modes, a verdict file.
#pragma once

#include <string>
#include <vector>

namespace vantrel {

int RunInstallElevated(const std::wstring& folder);
int RunVerifyEmbedded(const std::wstring& verdictFile);
// An empty verdict path writes nothing: only the exit code tells.
int RunVerifyFull(const std::wstring& verdictFile);
int RunInstallTest(const std::wstring& folder);

// Whether this process runs with administrator rights (see common/Simulation.h
// for how tests make it answer no under Wine).
bool RunningAsAdministrator();

}  // namespace vantrel
