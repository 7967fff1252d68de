#include "tests/updater/UpdaterTestSupport.h"

#include <stdexcept>

#include "BuildSettings.h"
#include "common/CommandLine.h"
#include "common/Signature.h"
#include "common/Text.h"
#include "tests/support/TestSupport.h"
#include "updater/transaction/UpdaterMessages.h"

namespace updatertest {

using vantreltest::ShellQuote;

std::string BuildKeyPath() {
    return VANTREL_SIGNING_KEY;
}

// The tool path and each argument are quoted separately, so spaces inside them survive the host
// shell. The shell's result comes back unchanged, and callers here take nonzero as failure.
int RunHostTool(const std::string& tool, const std::vector<std::string>& arguments) {
    std::string command = ShellQuote(std::string(VANTREL_HOST_BIN) + "/" + tool);
    for (const std::string& argument : arguments) {
        command += ' ';
        command += ShellQuote(argument);
    }
    return vantreltest::RunHostShell(command);
}

std::wstring NextReleaseFolder() {
    return vantrel::Utf8ToWide(VANTREL_NEXT_RELEASE_OUT, vantrel::kUpdaterText);
}

// An empty deltaFrom leaves the delta option out. The minimum is fixed at 7.80, unlike in
// MakeUpdateScenario, which passes the build's own version.
int PublishRelease(const std::wstring& tree, const std::wstring& release,
                   const std::wstring& deltaFrom) {
    std::vector<std::string> arguments = {BuildKeyPath(), "--minimum", "7.80", "--out",
                                          vantreltest::HostPath(tree)};
    if (!deltaFrom.empty())
        arguments.insert(arguments.end(), {"--delta-from", vantreltest::HostPath(deltaFrom)});
    arguments.push_back(vantreltest::HostPath(release));
    return RunHostTool("vantrel-publish", arguments);
}

// Signatures come back in the order of the messages: message 3 is written to 3.dat and its
// signature read from 3.sig. The order in which the shell visits the files (10.dat before 2.dat)
// therefore doesn't matter.
std::vector<std::string> SignWithBuildKey(const std::vector<std::string>& messages) {
    // One host command signs them all: starting a host process from Wine is
    // the slow part.
    vantreltest::TempFolder folder;
    for (std::size_t i = 0; i < messages.size(); ++i)
        vantreltest::WriteBytes(folder / (std::to_wstring(i) + L".dat"), messages[i]);
    const std::string signer = ShellQuote(std::string(VANTREL_HOST_BIN) + "/vantrel-sign");
    // The pattern stays outside the quotes so that the shell expands it. Without "exit 1" the loop
    // would report only the last message's status and hide an earlier failure.
    const std::string script =
        "for message in " + ShellQuote(vantreltest::HostPath(folder.Path())) + "/*.dat; do " +
        signer + " sign " + ShellQuote(BuildKeyPath()) + " \"$message\" || exit 1; done";
    if (vantreltest::RunHostShell(script) != 0)
        throw std::runtime_error("vantrel-sign failed");
    std::vector<std::string> signatures;
    for (std::size_t i = 0; i < messages.size(); ++i)
        signatures.push_back(vantreltest::ReadBytes(folder / (std::to_wstring(i) + L".sig")));
    return signatures;
}

void InstallBuildPayload(const std::wstring& folder) {
    // The program name contains a space, so unquoted it would be split into two arguments.
    const std::wstring line =
        vantrel::QuoteArgument(vantreltest::ProgramFolder() + L"\\Vantrel Setup.exe") +
        L" --install-test " + vantrel::QuoteArgument(folder) + L" --local-photo-packs " +
        vantrel::QuoteArgument(PayloadFolder());
    if (vantreltest::RunProcess(line) != 0)
        throw std::runtime_error("the installer failed");
}

std::wstring InstallSuiteInstallation(std::unique_ptr<vantreltest::TempFolder>& temp) {
    temp = std::make_unique<vantreltest::TempFolder>();
    const std::wstring installation = *temp / L"Vantrel Tessivo Server";
    InstallBuildPayload(installation);
    return installation;
}

// The target must not exist yet but its parent must, because CreateDirectoryW makes one level and
// fails on an existing folder. Subfolders go through the same function, so the rule holds at each
// level.
void CopyFolder(const std::wstring& from, const std::wstring& to) {
    if (!CreateDirectoryW(to.c_str(), nullptr))
        throw std::runtime_error("cannot create " + vantrel::WideToUtf8(to));
    for (const std::wstring& name : vantreltest::FolderEntries(from)) {
        const std::wstring source = from + L"\\" + name;
        const std::wstring target = to + L"\\" + name;
        if ((GetFileAttributesW(source.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0)
            CopyFolder(source, target);
        else if (!CopyFileW(source.c_str(), target.c_str(), TRUE))
            throw std::runtime_error("cannot copy " + vantrel::WideToUtf8(source));
    }
}

// Maps each path relative to the folder to "folder", "known" or the digest of its bytes. Files
// accepted by the callback are never read, so their content can differ without changing the state.
// An empty callback means that every file is digested.
FolderState StateOf(const std::wstring& folder,
                    const std::function<bool(const std::wstring& path)>& known) {
    FolderState state;
    // The empty path stands for the root, which gets no entry of its own. Taking "jobs" from the
    // list later yields keys such as "jobs\order-17.csv".
    std::vector<std::wstring> pending{L""};
    while (!pending.empty()) {
        const std::wstring relative = pending.back();
        pending.pop_back();
        const std::wstring base = relative.empty() ? folder : folder + L"\\" + relative;
        for (const std::wstring& name : vantreltest::FolderEntries(base)) {
            const std::wstring path = relative.empty() ? name : relative + L"\\" + name;
            const std::wstring full = folder + L"\\" + path;
            if ((GetFileAttributesW(full.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                state[path] = "folder";
                pending.push_back(path);
            } else if (known && known(path)) {
                state[path] = "known";
            } else {
                state[path] = vantreltest::DigestOf(vantreltest::ReadBytes(full));
            }
        }
    }
    return state;
}

vantrel::UpdateFile EntryOf(std::string_view bytes) {
    return {vantreltest::DigestOf(bytes), bytes.size()};
}

UpdateScenario MakeUpdateScenario(const std::wstring& folder) {
    const auto wide = [](std::string_view text) {
        return vantrel::Utf8ToWide(text, vantrel::kUpdaterText);
    };
    UpdateScenario scenario;
    scenario.installed = folder + L"\\installed";
    InstallBuildPayload(scenario.installed);
    // These extra files are written before the snapshot, so they enter both the previous and the
    // next state. Unless the manifest lists the same name, an update that alters or removes one
    // shows up as a difference.
    vantreltest::WriteBytes(scenario.installed + L"\\size-chart.csv",
                            "size,chest_cm\r\nXXL,124\r\n");
    CreateDirectoryW((scenario.installed + L"\\jobs").c_str(), nullptr);
    vantreltest::WriteBytes(scenario.installed + L"\\jobs\\order-17.csv",
                            "name,number,size\r\nASHA,7,M\r\n");
    vantreltest::WriteBytes(scenario.installed + L"\\my notes.txt", "reorder ink");

    const std::wstring tree = folder + L"\\tree";
    if (RunHostTool("vantrel-publish",
                    {BuildKeyPath(), "--minimum", vantrel::settings::kVersion, "--out",
                     vantreltest::HostPath(tree), vantreltest::HostPath(NextReleaseFolder())}) != 0)
        throw std::runtime_error("vantrel-publish failed");
    const std::wstring published = tree + L"\\" + wide(vantrel::settings::kEdition);
    scenario.manifest = published + L"\\latest.dat";
    scenario.signature = published + L"\\latest.sig";
    scenario.parsed = vantrel::ParseUpdateManifest(
        vantreltest::ReadBytes(scenario.manifest), vantreltest::ReadBytes(scenario.signature),
        vantrel::BuiltInReleaseKey(vantrel::kUpdaterSignature));

    // The tree and the cache lie beside the installed folder, not in it, so neither appears in the
    // snapshot.
    scenario.previous = StateOf(scenario.installed);
    // Starting from a copy means entries are only replaced or added below: an installed file that
    // the manifest doesn't list is expected to stay.
    scenario.next = scenario.previous;
    scenario.cache = folder + L"\\cache";
    CreateDirectoryW(scenario.cache.c_str(), nullptr);
    for (const auto& [name, file] : scenario.parsed.files) {
        scenario.next[wide(name)] = file.digest;
        // A file already installed with the same digest needs no download. With a=1, b=2 installed
        // and a=1, b=3, c=4 in the manifest, only b and c end up in the changed list and the
        // cache.
        const auto installed = scenario.previous.find(wide(name));
        if (installed != scenario.previous.end() && installed->second == file.digest)
            continue;
        scenario.changed.push_back(name);
        const std::wstring object = wide(file.digest);
        if (!CopyFileW((tree + L"\\objects\\" + object).c_str(),
                       (scenario.cache + L"\\" + object).c_str(), TRUE))
            throw std::runtime_error("no published object for " + name);
    }
    // The manifest and its signature are expected in the installed folder after the update. They
    // are set apart from the loop, so they count neither as changed files nor as cached objects.
    scenario.next[L"vantrel-update.dat"] = vantreltest::DigestOf(scenario.parsed.text);
    scenario.next[L"vantrel-update.sig"] = vantreltest::DigestOf(scenario.parsed.signature);
    return scenario;
}

}  // namespace updatertest
