#include "uninstall/UserEntries.h"

#include <shlobj.h>
#include <shobjidl.h>

#include <optional>
#include <vector>

#include "common/Error.h"
#include "common/FileNames.h"
#include "common/FileSystemError.h"
#include "common/Paths.h"
#include "common/Registration.h"
#include "common/Shortcuts.h"
#include "common/UniqueHandle.h"
#include "uninstall/NameCase.h"

namespace vantrel {

namespace {

constexpr char kShortcutMessage[] = "Cannot inspect shortcut.";
constexpr char kRegistrationMessage[] = "Cannot remove installed-app registration.";

// Shell link targets hold at most this many characters.

// Removes the shortcut itself, never what a link points to, and a read-only
// one as well; nothing there is no failure.
void RemoveEntry(const std::wstring& path) {
    DWORD error = 0;
    DWORD attributes = 0;
    const PathState state = PathStatus(path, error, attributes);
    if (state == PathState::kAbsent)
        return;
    if (state == PathState::kFailed)
        throw FileSystemError("remove", error, path);
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str()))
        return;
    error = GetLastError();
    if (!folder && error == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
        if (DeleteFileW(path.c_str()))
            return;
        error = GetLastError();
        // The file stays, so it keeps the protection it had.
        SetFileAttributesW(path.c_str(), attributes);
    }
    if (IsAbsentError(error))
        return;
    throw FileSystemError("remove", error, path);
}

}  // namespace

void RemoveUserEntries(const std::wstring& folder) {
    const std::wstring program = JoinPath(folder, kMainProgramName.wide);
    RemoveShortcutTo(ShortcutPath(true), program);
    RemoveShortcutTo(ShortcutPath(false), program);
    RemoveRegistration(folder);
}

void RemoveShortcutTo(const std::wstring& shortcut, const std::wstring& program) {
    if (!PathExists(shortcut, PathStatusFollowingLinks))
        return;
    ComPtr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                link.put())))
        throw Error(kShortcutMessage);
    // A shortcut that cannot be read may belong to anyone: it stays.
    ComPtr<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, file.put())) ||
        FAILED(file->Load(shortcut.c_str(), STGM_READ)))
        return;
    std::vector<wchar_t> target(kLongPathUnits, L'\0');
    if (FAILED(link->GetPath(target.data(), kLongPathUnits, nullptr, SLGP_RAWPATH)))
        return;
    target.back() = L'\0';
    if (SameName(target.data(), program))
        RemoveEntry(shortcut);
}

void RemoveRegistration(const std::wstring& folder) {
    const std::optional<std::wstring> location = ReadRegisteredLocation(kRegistrationKey);
    if (!location || !SameName(*location, folder))
        return;
    if (RegDeleteTreeW(HKEY_CURRENT_USER, kRegistrationKey) != ERROR_SUCCESS)
        throw Error(kRegistrationMessage);
}

}  // namespace vantrel
