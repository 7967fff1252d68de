#include "tests/updater/UpdaterTestSupport.h"

#include <stdexcept>

#include "common/CommandLine.h"
#include "common/Crypto.h"
#include "tests/support/TestSupport.h"

namespace updatertest {

using vantreltest::ShellQuote;

std::string BuildKeyPath() {
    return VANTREL_SIGNING_KEY;
}

int RunHostTool(const std::string& tool, const std::vector<std::string>& arguments) {
    std::string command = ShellQuote(std::string(VANTREL_HOST_BIN) + "/" + tool);
    for (const std::string& argument : arguments) {
        command += ' ';
        command += ShellQuote(argument);
    }
    return vantreltest::RunHostShell(command);
}

std::wstring PayloadFolder() {
    return vantrel::Utf8ToWide(VANTREL_PAYLOAD_OUT, vantrel::kUpdaterCrypto);
}

std::wstring NextReleaseFolder() {
    return vantrel::Utf8ToWide(VANTREL_NEXT_RELEASE_OUT, vantrel::kUpdaterCrypto);
}

int PublishRelease(const std::wstring& tree, const std::wstring& release) {
    return RunHostTool("vantrel-publish",
                       {BuildKeyPath(), "--minimum", "7.80", "--out", vantreltest::HostPath(tree),
                        vantreltest::HostPath(release)});
}

void InstallRelease(const std::wstring& folder) {
    using vantrel::QuoteArgument;
    const std::wstring line = QuoteArgument(vantreltest::ProgramFolder() + L"\\Vantrel Setup.exe") +
                              L" --install-test " + QuoteArgument(folder) +
                              L" --local-photo-packs " + QuoteArgument(PayloadFolder());
    if (vantreltest::RunProcess(line) != 0)
        throw std::runtime_error("the installer failed");
}

std::vector<std::string> SignWithBuildKey(const std::vector<std::string>& messages) {
    // One host command signs them all: starting a host process from Wine is
    // the slow part.
    vantreltest::TempFolder folder;
    for (std::size_t i = 0; i < messages.size(); ++i)
        vantreltest::WriteBytes(folder / (std::to_wstring(i) + L".dat"), messages[i]);
    const std::string signer = ShellQuote(std::string(VANTREL_HOST_BIN) + "/vantrel-sign");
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

}  // namespace updatertest
