// Helpers of the update engine suites: the build's host tools and release
// key, reached from inside Wine through the host shell.
#pragma once

#include <string>
#include <vector>

namespace updatertest {

// Signatures of the messages by the build's release key, made by the
// vantrel-sign tool of the host build (128 lowercase hex characters each).
std::vector<std::string> SignWithBuildKey(const std::vector<std::string>& messages);

// A host tool of build/host/bin with its arguments (each quoted for the host
// shell here); returns its exit status.
int RunHostTool(const std::string& tool, const std::vector<std::string>& arguments);

// The host path of the build's release-signing private key.
std::string BuildKeyPath();

}  // namespace updatertest
