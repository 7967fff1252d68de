// Helpers of the installation-engine suites: the version fixture programs.
#pragma once

#include <string>

namespace installtest {

// A version fixture program built beside the test, e.g. StandIn(L"5.31.0.0")
// or StandIn(L"unversioned").
std::wstring StandIn(const std::wstring& version);

}  // namespace installtest
