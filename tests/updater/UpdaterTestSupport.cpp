#include "tests/updater/UpdaterTestSupport.h"

#include <stdexcept>

#include "common/Digest.h"
#include "common/Random.h"
#include "common/Signature.h"
#include "common/Text.h"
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
