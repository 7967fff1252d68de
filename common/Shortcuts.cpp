#include "common/Shortcuts.h"

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <filesystem>

#include "common/Error.h"
#include "common/InstallFolder.h"
#include "common/UniqueHandle.h"

namespace vantrel {

namespace {

constexpr wchar_t kShortcutName[] = L"Vantrel Tessivo Server.lnk";
constexpr wchar_t kStartMenuFolder[] = L"Vantrel Tessivo Server";
constexpr wchar_t kDescription[] = L"Vantrel Tessivo";

}  // namespace

std::wstring ShortcutPath(bool onDesktop) {
    UniqueCoTaskString folder;
    if (FAILED(SHGetKnownFolderPath(onDesktop ? FOLDERID_Desktop : FOLDERID_Programs, 0, nullptr,
                                    folder.put())) ||
        !folder)
        throw Error("Cannot locate Windows user folder.");
    std::filesystem::path path(folder.get());
    if (!onDesktop)
        path /= kStartMenuFolder;
    return (path / kShortcutName).wstring();
}

void CreateShortcut(const std::wstring& shortcut, const std::wstring& program) {
    CreateFolderTree(std::filesystem::path(shortcut).parent_path().wstring());

    ComPtr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                link.put())))
        throw Error("Cannot create shortcut.");
    // Arguments, hot key and show command stay at the shell's defaults.
    link->SetPath(program.c_str());
    link->SetWorkingDirectory(std::filesystem::path(program).parent_path().c_str());
    link->SetDescription(kDescription);
    link->SetIconLocation(program.c_str(), 0);

    ComPtr<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, file.put())) ||
        FAILED(file->Save(shortcut.c_str(), TRUE)))
        throw Error("Cannot save shortcut.");
}

}  // namespace vantrel
