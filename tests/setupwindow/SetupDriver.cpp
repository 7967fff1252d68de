#include "tests/setupwindow/SetupDriver.h"

#include <shlobj.h>

#include <filesystem>
#include <stdexcept>

#include "common/Registration.h"
#include "common/Shortcuts.h"
#include "tests/support/TestSupport.h"

namespace setupwindowtest {

namespace {

std::wstring KnownFolder(const KNOWNFOLDERID& id) {
    vantrel::UniqueCoTaskString path;
    if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, path.put())))
        throw std::runtime_error("no known folder");
    return path.get();
}

std::wstring UserDataRoot() {
    return KnownFolder(FOLDERID_LocalAppData) + L"\\Vantrel Tessivo Server";
}

}  // namespace

Installer::Installer(const std::wstring& arguments, const std::wstring& program)
    : ProgramWindow(
          program.empty() ? vantreltest::ProgramFolder() + L"\\" + kInstallerFile : program,
          vantrel::kSetupWindowClass, arguments) {}

ProfileTraces ReadProfileTraces() {
    ProfileTraces traces;
    traces.startMenuShortcut = vantreltest::Exists(vantrel::ShortcutPath(false));
    traces.desktopShortcut = vantreltest::Exists(vantrel::ShortcutPath(true));
    traces.userData = vantreltest::Exists(UserDataRoot());
    vantrel::UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, vantrel::kRegistrationKey, 0, KEY_READ, key.put()) ==
        ERROR_SUCCESS) {
        traces.registration = true;
        wchar_t location[4096] = {};
        DWORD size = sizeof location - sizeof(wchar_t);
        if (RegQueryValueExW(key.get(), vantrel::kInstallLocationValue, nullptr, nullptr,
                             reinterpret_cast<BYTE*>(location), &size) == ERROR_SUCCESS)
            traces.registeredLocation = location;
    }
    return traces;
}

void RemoveProfileTraces() {
    for (const bool onDesktop : {false, true}) {
        const std::wstring shortcut = vantrel::ShortcutPath(onDesktop);
        // Wine's menu builder reads each new shortcut for a moment after it is written.
        WaitUntil(
            [&] {
                return DeleteFileW(shortcut.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND ||
                       GetLastError() == ERROR_PATH_NOT_FOUND;
            },
            10000);
        if (!onDesktop)
            RemoveDirectoryW(std::filesystem::path(shortcut).parent_path().c_str());
    }
    RegDeleteKeyW(HKEY_CURRENT_USER, vantrel::kRegistrationKey);
    vantreltest::RemoveTree(UserDataRoot());
}

}  // namespace setupwindowtest
