#include "common/Shortcuts.h"

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "common/Error.h"
#include "common/FileNames.h"
#include "common/Paths.h"
#include "common/UniqueHandle.h"

namespace vantrel {

namespace {

constexpr wchar_t kShortcutName[] = L"Vantrel Tessivo Server.lnk";
constexpr wchar_t kDescription[] = L"Vantrel Tessivo";

}  // namespace

std::wstring ShortcutPath(bool onDesktop) {
    UniqueCoTaskString folder;
    if (FAILED(SHGetKnownFolderPath(onDesktop ? FOLDERID_Desktop : FOLDERID_Programs, 0, nullptr,
                                    folder.put())) ||
        !folder)
        throw Error("Cannot locate Windows user folder.");
    const std::wstring parent =
        onDesktop ? folder.get() : JoinPath(folder.get(), kProductFolderName.wide);
    return JoinPath(parent, kShortcutName);
}

void CreateShortcut(const std::wstring& shortcut, const std::wstring& program,
                    const ShortcutMessages& messages) {
    CreateFolderTree(ParentFolder(shortcut));

    ComPtr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                link.put())))
        throw Error(messages.cannotCreate);
    // Arguments, hot key and show command stay at the shell's defaults.
    link->SetPath(program.c_str());
    link->SetWorkingDirectory(ParentFolder(program).c_str());
    link->SetDescription(kDescription);
    link->SetIconLocation(program.c_str(), 0);

    ComPtr<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, file.put())) ||
        FAILED(file->Save(shortcut.c_str(), TRUE)))
        throw Error(messages.cannotSave);
}

}  // namespace vantrel
