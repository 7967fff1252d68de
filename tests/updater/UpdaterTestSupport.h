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

// The folder of the payload this build made (its release), and the folder of
// the next release the build makes from it, as Wine sees them.
std::wstring PayloadFolder();
std::wstring NextReleaseFolder();
// vantrel-publish of the release folder into the tree (minimum 7.80, the
// build's key); returns its exit status.
int PublishRelease(const std::wstring& tree, const std::wstring& release);
// Installs that payload into the folder with the real installer
// ("Vantrel Setup.exe --install-test", beside the test program).
void InstallRelease(const std::wstring& folder);

}  // namespace updatertest
