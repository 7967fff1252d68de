// Helpers of the uninstaller suites: the user's entries (shortcuts and
// registration) as the tests see them and, for the end-to-end suite, child
// processes and the message boxes they show. Error sentences and folder
// listings come from the installation-engine suites' helpers.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/UniqueHandle.h"

namespace uninstalltest {

// The installed-app registration of the current user.
bool RegistrationExists();
// Writes the key with "InstallLocation" only, of the given type.
void WriteRegistration(const std::wstring& location, DWORD type = REG_SZ);
// The target a shortcut file names, unexpanded, or nullopt when unreadable.
std::optional<std::wstring> ShortcutTarget(const std::wstring& shortcut);
// Removes both shortcuts, the registration and the per-user data folder, so
// that every case starts from a clean profile.
void ClearUserProfile();

// Another process of the test: the end-to-end suite starts every program this
// way so that it can wait with a limit and end what it started if a case fails.
class Child {
  public:
    Child() = default;
    Child(vantrel::UniqueKernelHandle process, DWORD id) : process_(std::move(process)), id_(id) {}
    static Child Start(const std::wstring& program, const std::vector<std::wstring>& arguments,
                       const std::wstring& currentFolder = {});
    ~Child();
    Child(Child&&) = default;
    Child& operator=(Child&&) = default;

    DWORD Id() const { return id_; }
    // The exit code, or nullopt when the process is still running afterwards.
    std::optional<DWORD> Wait(DWORD milliseconds);
    // Ends the process (only ever one this suite started) and waits for it.
    void End();

  private:
    vantrel::UniqueKernelHandle process_;
    DWORD id_ = 0;
};

// The process running the temporary copy that the interactive start with
// this process id made ("VantrelUninstall-<id>-<n>.exe").
std::optional<Child> FindRemovalRun(DWORD interactiveStartId, DWORD milliseconds);
// The temporary copies that the interactive start with this id left.
std::vector<std::wstring> TemporaryCopies(DWORD interactiveStartId);

// Waits for a visible message box with the caption, from any process,
// presses the button and returns the box's text; nullopt when none came.
std::optional<std::wstring> AnswerBox(const wchar_t* caption, int button, DWORD milliseconds);

}  // namespace uninstalltest
