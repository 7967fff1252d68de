// Helpers of the update engine suites: the build's host tools and release
// key, reached from inside Wine through the host shell; installations made by
// the real installer; and what a folder holds, for comparing before and after.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/TestSupport.h"
#include "updater/rules/UpdateManifest.h"

namespace updatertest {

// Signatures of the messages by the build's release key, made by the
// vantrel-sign tool of the host build (128 lowercase hex characters each).
std::vector<std::string> SignWithBuildKey(const std::vector<std::string>& messages);

// A host tool of build/host/bin with its arguments (each quoted for the host
// shell here); returns its exit status.
int RunHostTool(const std::string& tool, const std::vector<std::string>& arguments);

// The host path of the build's release-signing private key.
std::string BuildKeyPath();

// The folder of the payload this build made (its release 7.80).
using vantreltest::PayloadFolder;
// vantrel-publish of the release folder into the tree (minimum 7.80, the
// build's key), with patches from `deltaFrom` when it is not empty; returns
// its exit status.
int PublishRelease(const std::wstring& tree, const std::wstring& release,
                   const std::wstring& deltaFrom = L"");

// Installs the build's payload (release 7.80) into the folder with the real
// "Vantrel Setup.exe --install-test", beside the test program.
void InstallBuildPayload(const std::wstring& folder);
// The installation a whole suite shares: a new temporary folder in `temp`,
// with the build's payload installed into "Vantrel Tessivo Server" inside it.
std::wstring InstallSuiteInstallation(std::unique_ptr<vantreltest::TempFolder>& temp);

// Copies the folder with everything below it into a new folder `to`.
void CopyFolder(const std::wstring& from, const std::wstring& to);

// The folder of the next release: every file under its installed name.
std::wstring NextReleaseFolder();

// Every file and folder below the folder by its path relative to it; a file
// maps to the digest of its content, a folder to "folder". A file for which
// `known` is true maps to "known" unread: one whose content was just
// verified otherwise.
using FolderState = std::map<std::wstring, std::string>;
FolderState StateOf(const std::wstring& folder,
                    const std::function<bool(const std::wstring& path)>& known = nullptr);

// The manifest entry of a file with these bytes.
vantrel::UpdateFile EntryOf(std::string_view bytes);

// An installation of the build's release made by the real installer, with
// files of the user's own beside it (an edited chart, a job folder, a note),
// and the update to the next release as the host publisher serves it.
struct UpdateScenario {
    std::wstring installed;  // the installation; suites work on copies of it
    std::wstring manifest;   // the published latest.dat
    std::wstring signature;  // the published latest.sig
    // Every changed file under its digest, as the download leaves it.
    std::wstring cache;
    vantrel::UpdateManifest parsed;
    std::vector<std::string> changed;  // the files that differ, in manifest order
    FolderState previous;              // the installation
    // The installation after the update: the next release's files, the two
    // update texts, everything else as before.
    FolderState next;
};
// Makes it all inside `folder`.
UpdateScenario MakeUpdateScenario(const std::wstring& folder);

}  // namespace updatertest
