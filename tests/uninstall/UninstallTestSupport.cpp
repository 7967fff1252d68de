/*
 * Supports the uninstall tests by putting per-user state in place, running programs as children
 * and observing what they leave behind. Registration, shortcuts and user data are written, read or
 * wiped directly through Win32 calls. A Child owns a process handle, obtained either by starting a
 * program or by finding a running copy through its file name, and ends that process when
 * destroyed. The process search and the folder listing share one name prefix, so both look for the
 * same copies. Searches for processes and message boxes poll until a deadline and return an empty
 * optional when it passes.
 */
#include "tests/uninstall/UninstallTestSupport.h"

#include <shlobj.h>
#include <shobjidl.h>
#include <tlhelp32.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "common/CommandLine.h"
#include "common/Registration.h"
#include "common/Shortcuts.h"
#include "setup/engine/UserData.h"
#include "tests/support/TestSupport.h"

namespace uninstalltest {

using vantrel::UniqueKernelHandle;

bool RegistrationExists() {
    vantrel::UniqueRegKey key;
    return RegOpenKeyExW(HKEY_CURRENT_USER, vantrel::kRegistrationKey, 0, KEY_READ, key.put()) ==
           ERROR_SUCCESS;
}

// Creates the key if needed and stores the text under the given type without converting it. The
// size is in bytes and includes the terminator, so a 4-character location is written as (4 + 1) *
// 2 = 10 bytes.
void WriteRegistration(const std::wstring& location, DWORD type) {
    vantrel::UniqueRegKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, vantrel::kRegistrationKey, 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, key.put(),
                        nullptr) != ERROR_SUCCESS ||
        RegSetValueExW(key.get(), vantrel::kInstallLocationValue, 0, type,
                       reinterpret_cast<const BYTE*>(location.c_str()),
                       static_cast<DWORD>((location.size() + 1) * sizeof(wchar_t))) !=
            ERROR_SUCCESS)
        throw std::runtime_error("cannot write the test registration");
}

// COM must already be initialised on the calling thread, otherwise creating the link fails and the
// result is empty, just as for a shortcut that cannot be loaded.
std::optional<std::wstring> ShortcutTarget(const std::wstring& shortcut) {
    vantrel::ComPtr<IShellLinkW> link;
    vantrel::ComPtr<IPersistFile> file;
    wchar_t target[32768] = {};
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                link.put())) ||
        FAILED(link->QueryInterface(IID_IPersistFile, file.put())) ||
        FAILED(file->Load(shortcut.c_str(), STGM_READ)) ||
        FAILED(link->GetPath(target, 32768, nullptr, SLGP_RAWPATH)))
        return std::nullopt;
    return std::wstring(target);
}

// Results are ignored, so items that are already gone do no harm and the call can be repeated.
void ClearUserProfile() {
    for (bool onDesktop : {true, false}) {
        const std::wstring shortcut = vantrel::ShortcutPath(onDesktop);
        DeleteFileW(shortcut.c_str());
        // The desktop itself must stay; the other shortcut's folder goes only if it is empty,
        // which is why the file is deleted first.
        if (!onDesktop)
            RemoveDirectoryW(std::filesystem::path(shortcut).parent_path().c_str());
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, vantrel::kRegistrationKey);
    vantreltest::RemoveTree(vantrel::UserDataFolder());
}

Child Child::Start(const std::wstring& program, const std::vector<std::wstring>& arguments,
                   const std::wstring& currentFolder) {
    std::wstring line = vantrel::QuoteArgument(program);
    for (const std::wstring& argument : arguments)
        line += L" " + vantrel::QuoteArgument(argument);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may modify the command line buffer, hence the writable line.data(). An empty
    // folder lets the child inherit the current one.
    const auto start = [&] {
        return CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              currentFolder.empty() ? nullptr : currentFolder.c_str(), &startup,
                              &process);
    };
    // Under Wine a process start has once been seen to fail in a suite's
    // set-up while every other start of the run worked; a second try tells
    // that apart from a program that cannot start, which fails both.
    if (!start()) {
        // Saved before the second attempt can overwrite it, so the exception reports both errors.
        const DWORD first = GetLastError();
        Sleep(500);
        if (!start())
            throw std::runtime_error("cannot start a child process (error " +
                                     std::to_string(first) + ", then " +
                                     std::to_string(GetLastError()) + ")");
    }
    CloseHandle(process.hThread);
    return Child(UniqueKernelHandle(process.hProcess), process.dwProcessId);
}

Child::~Child() {
    End();
}

// Empty means still running after the timeout or no process held. The handle stays open, so a
// later call can ask again.
std::optional<DWORD> Child::Wait(DWORD milliseconds) {
    if (!process_ || WaitForSingleObject(process_.get(), milliseconds) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code))
        return std::nullopt;
    return code;
}

void Child::End() {
    if (!process_)
        return;
    if (WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) {
        TerminateProcess(process_.get(), 99);
        // Termination is asynchronous; waiting up to ten seconds lets the process release its
        // files before the caller goes on.
        WaitForSingleObject(process_.get(), 10000);
    }
    process_.reset();
}

namespace {

// The closing hyphen keeps ids apart: 12 gives "VantrelUninstall-12-", which does not match a name
// starting "VantrelUninstall-123-".
std::wstring CopyPrefix(DWORD interactiveStartId) {
    return L"VantrelUninstall-" + std::to_wstring(interactiveStartId) + L"-";
}

std::wstring TemporaryFolder() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    return std::wstring(temp, length);
}

}  // namespace

// Looks at least once, even with a timeout of 0, and takes a fresh snapshot each round to notice
// processes started since.
std::optional<Child> FindRemovalRun(DWORD interactiveStartId, DWORD milliseconds) {
    const std::wstring prefix = CopyPrefix(interactiveStartId);
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    do {
        const vantrel::UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        if (snapshot && Process32FirstW(snapshot.get(), &entry)) {
            do {
                // In a do-while loop, continue still evaluates the condition, so this moves on to
                // the next process.
                if (!std::wstring_view(entry.szExeFile).starts_with(prefix))
                    continue;
                UniqueKernelHandle process(OpenProcess(
                    SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
                if (process)
                    return Child(std::move(process), entry.th32ProcessID);
            } while (Process32NextW(snapshot.get(), &entry));
        }
        Sleep(50);
    } while (GetTickCount64() < deadline);
    return std::nullopt;
}

std::vector<std::wstring> TemporaryCopies(DWORD interactiveStartId) {
    const std::wstring prefix = CopyPrefix(interactiveStartId);
    std::vector<std::wstring> copies;
    const std::wstring temp = TemporaryFolder();
    // GetTempPathW ends its path with a backslash, so folder and name can be joined directly.
    for (const std::wstring& name : vantreltest::FolderEntries(temp))
        if (name.starts_with(prefix) && name.ends_with(L".exe"))
            copies.push_back(temp + name);
    return copies;
}

std::optional<std::wstring> AnswerBox(const wchar_t* caption, int button, DWORD milliseconds) {
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    do {
        // A box is visible only once its text and buttons are in place.
        const HWND box = FindWindowW(L"#32770", caption);
        if (box && IsWindowVisible(box)) {
            wchar_t text[1024] = {};
            // The text is read before the click, since the box and its controls vanish once it is
            // answered.
            GetDlgItemTextW(box, 0xFFFF, text, 1024);
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
            // The click is only posted, so this waits up to 200 * 50 ms = 10 seconds for the box
            // to close; the text is returned either way.
            for (int i = 0; i < 200 && IsWindow(box); ++i)
                Sleep(50);
            return std::wstring(text);
        }
        Sleep(50);
    } while (GetTickCount64() < deadline);
    return std::nullopt;
}

}  // namespace uninstalltest
