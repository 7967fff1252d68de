// Drives the installed updater as a user would, for the demo: starts it from
// the installation folder, waits for the check its cached copy runs, accepts
// the offer and the confirmation, and waits for the completion text. Says
// what it saw on standard output, one line a step, and photographs the
// window at the offer and at the end.
//
//   drive-updater.exe INSTALLED_UPDATER SCREENSHOT_FOLDER
//
// SCREENSHOT_FOLDER is a host path; the display is VANTREL_TEST_DISPLAY.
// Exit code 0 when the update completed, 1 otherwise.
#include <windows.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/Text.h"
#include "common/Signature.h"
#include "protection/VerifiedRelease.h"
#include "tests/support/WindowDriver.h"
#include "updater/transaction/UpdaterMessages.h"
#include "updater/shell/UpdaterWindow.h"

namespace {

using namespace vantreltest;

constexpr wchar_t kUpdaterTitle[] = L"Vantrel ID / Password Updater";
using vantrel::kCheckButton;
using vantrel::kInstallButton;
using vantrel::kStatusBox;
constexpr DWORD kStartTimeout = 60000;
constexpr DWORD kRunTimeout = 600000;

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string Utf8(const std::wstring& text) {
    return vantrel::WideToUtf8(text);
}

// Waits until the run has ended with the status wanted (its end makes the
// window idle, with "Check for updates" enabled), or ended in a box.
bool WaitForStatus(const ProgramWindow& updater,
                   const std::function<bool(const std::wstring&)>& wanted) {
    WaitUntil(
        [&] {
            return (wanted(updater.Text(kStatusBox)) && updater.Enabled(kCheckButton)) ||
                   updater.MessageBoxShown();
        },
        kRunTimeout);
    if (const auto box = updater.TakeMessageBox(0)) {
        Say("The updater said \"" + Utf8(box->text) + "\" (" + Utf8(box->caption) + ").");
        return false;
    }
    return wanted(updater.Text(kStatusBox));
}

int Drive(const std::wstring& installedUpdater, const std::string& screenshots) {
    std::optional<DWORD> handedOver;
    DWORD installedId = 0;
    {
        ProgramProcess installed(installedUpdater, L"");
        installedId = installed.ProcessId();
        handedOver = installed.WaitForExit(kStartTimeout);
    }
    if (handedOver != 0u) {
        Say("The installed updater did not hand over to its cached copy.");
        return 1;
    }
    std::optional<DWORD> copy;
    WaitUntil(
        [&] {
            for (const ForeignWindow& window : FindTopWindows(vantrel::kUpdaterWindowClass))
                if (window.processId != installedId)
                    copy = window.processId;
            return copy.has_value();
        },
        kStartTimeout);
    if (!copy) {
        Say("No updater window appeared.");
        return 1;
    }
    const ProgramWindow updater(*copy, vantrel::kUpdaterWindowClass);
    const std::vector<std::wstring> arguments = SplitCommandLine(updater.CommandLine());
    Say("Started from the installation folder, the updater handed over to its verified copy " +
        Utf8(arguments.empty() ? std::wstring() : arguments.front()) + ", which checks at once.");

    const auto offer = [](const std::wstring& status) {
        return status.starts_with(L"v") && status.find(L" available. Only ") != std::wstring::npos;
    };
    if (!WaitForStatus(updater, offer)) {
        Say("The check offered no update: \"" + Utf8(updater.Text(kStatusBox)) + "\".");
        return 1;
    }
    Say("Offer: \"" + Utf8(updater.Text(kStatusBox)) + "\"");
    SendMessageW(updater.Window(), WM_NULL, 0, 0);
    Sleep(500);
    SaveWindowScreenshot(kUpdaterTitle, screenshots + "/updater-offer.png");

    updater.Click(kInstallButton);
    const auto confirmation = updater.TakeMessageBox(kStartTimeout, IDYES);
    if (!confirmation) {
        Say("No confirmation was asked for.");
        return 1;
    }
    Say("Confirmed \"" + Utf8(confirmation->caption) + "\" with Yes.");
    const auto complete = [](const std::wstring& status) {
        return status.starts_with(L"Update complete (v");
    };
    if (!WaitForStatus(updater, complete)) {
        Say("The installation did not complete: \"" + Utf8(updater.Text(kStatusBox)) + "\".");
        return 1;
    }
    const std::wstring status = updater.Text(kStatusBox);
    Say("Status: \"" + Utf8(status) + "\"");
    // The folder holds the new release now, as the updater verifies a release.
    const std::size_t version = status.find(L"(v") + 2;
    const std::string expected = Utf8(status.substr(version, status.find(L')', version) - version));
    const std::wstring folder = installedUpdater.substr(0, installedUpdater.find_last_of(L'\\'));
    const auto release = vantrelprotection::OpenVerifiedRelease(
        folder, vantrel::BuiltInReleaseKey(vantrel::kUpdaterSignature), expected,
        "Vantrel Tessivo.exe");
    Say("The installation folder verifies as the signed release " + expected + " (" +
        std::to_string(release->approvedNames.size()) + " protected files).");
    SendMessageW(updater.Window(), WM_NULL, 0, 0);
    Sleep(500);
    SaveWindowScreenshot(kUpdaterTitle, screenshots + "/updater-complete.png");

    PostMessageW(updater.Window(), WM_CLOSE, 0, 0);
    if (updater.WaitForExit(kStartTimeout) != 0u) {
        Say("The updater window did not close.");
        return 1;
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fputs("usage: drive-updater.exe INSTALLED_UPDATER SCREENSHOT_FOLDER\n", stderr);
        return 2;
    }
    try {
        return Drive(argv[1], vantrel::WideToUtf8(argv[2]));
    } catch (const std::exception& failure) {
        Say(std::string("drive-updater: ") + failure.what());
        return 1;
    }
}
