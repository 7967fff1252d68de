#include "setup/shell/CommandLineModes.h"

#include <windows.h>
#include <shlobj.h>

#include <string>

#include "common/AtomicWrite.h"
#include "common/Error.h"
#include "common/ExitCodes.h"
#include "common/Simulation.h"
#include "setup/InstallerMessages.h"
#include "setup/engine/InstallSequence.h"
#include "setup/payload/Payload.h"
#include "setup/payload/PayloadVerification.h"

namespace vantrel {

namespace {

constexpr char kEmbeddedPass[] =
    "PASS: compact embedded files, root-signed runtime/photo declarations  "
    "verified without network.\n";

void WriteVerdict(const std::wstring& file, const std::string& verdict) {
    WriteFileAtomically(file, verdict.data(), verdict.size(), kInstallerWrite);
}

// A verdict file that cannot be written turns the run into a failure: a
// verification must never look passed without its verdict.
int Verify(void (*verification)(), const std::wstring& verdictFile, const std::string& passLine) {
    std::string verdict;
    int code = kExitSuccess;
    try {
        verification();
        verdict = passLine;
    } catch (...) {
        verdict = std::string("FAIL: ") + HandledFailureSentence();
        code = kExitFailure;
    }
    if (verdictFile.empty())
        return code;
    try {
        WriteVerdict(verdictFile, verdict);
    } catch (...) {
        return kExitFailure;
    }
    return code;
}

// Elevated and unattended installations end silently: the exit code is the answer.
template <typename Installation>
int Install(const Installation& installation) {
    try {
        installation();
        return kExitSuccess;
    } catch (...) {
        return kExitFailure;
    }
}

}  // namespace

bool RunningAsAdministrator() {
    return !SimulationRequested(Simulation::kSetupStandardUser) && IsUserAnAdmin() != FALSE;
}

int RunInstallElevated(const std::wstring& folder) {
    return Install([&] {
        if (!RunningAsAdministrator())
            throw Error("Administrator permission required.");
        InstallAsAdministrator(folder);
    });
}

int RunVerifyEmbedded(const std::wstring& verdictFile) {
    return Verify(VerifyEmbeddedPayload, verdictFile, kEmbeddedPass);
}

int RunVerifyFull(const std::wstring& verdictFile) {
    const std::string pass = "PASS: all " + std::to_string(PayloadCatalogue().size()) +
                             " customer files, original signed release and photo packs verified.\n";
    return Verify(VerifyFullPayload, verdictFile, pass);
}

int RunInstallTest(const std::wstring& folder) {
    return Install([&] { InstallIntoFolder(folder, false, false); });
}

}  // namespace vantrel
