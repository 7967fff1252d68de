#include "common/MainWindow.h"

#include <shlobj.h>
#include <shobjidl.h>

#include "common/UniqueHandle.h"

namespace vantrel {

namespace {

// Fixed size: the controls are laid out for one client area.
constexpr DWORD kMainWindowStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

}  // namespace

HWND CreateMainWindow(HINSTANCE instance, const MainWindowSpec& spec, WNDPROC procedure,
                      void* createParameter, int showCommand) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kProgramIconResource));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = spec.className;
    RegisterClassW(&windowClass);

    RECT frame{0, 0, spec.clientWidth, spec.clientHeight};
    AdjustWindowRect(&frame, kMainWindowStyle, FALSE);
    HWND window = CreateWindowExW(0, spec.className, spec.title, kMainWindowStyle, CW_USEDEFAULT,
                                  CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                                  nullptr, nullptr, instance, createParameter);
    if (window)
        ShowWindow(window, showCommand);
    return window;
}

HWND CreateControl(HWND window, HINSTANCE instance, const ControlSpec& spec, const wchar_t* text,
                   HFONT font) {
    HWND control = CreateWindowExW(
        spec.extendedStyle, spec.className, text, WS_CHILD | WS_VISIBLE | spec.style, spec.x,
        spec.y, spec.width, spec.height, window,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(spec.id)), instance, nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    return control;
}

void HandleClick(WPARAM wParam, std::span<const ClickHandler> handlers) {
    if (HIWORD(wParam) != BN_CLICKED)
        return;
    for (const ClickHandler& handler : handlers) {
        if (handler.id == LOWORD(wParam)) {
            handler.onClick();
            return;
        }
    }
}

std::optional<std::wstring> BrowseForFolder(HWND owner, const wchar_t* title,
                                            const std::wstring& startFolder) {
    ComPtr<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileOpenDialog, dialog.put())))
        return std::nullopt;
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
    dialog->SetTitle(title);
    ComPtr<IShellItem> startItem;
    if (!startFolder.empty() && SUCCEEDED(SHCreateItemFromParsingName(
                                    startFolder.c_str(), nullptr, IID_IShellItem, startItem.put())))
        dialog->SetFolder(startItem.get());
    // Anything but S_OK, a cancelled dialog included, chooses nothing.
    if (dialog->Show(owner) != S_OK)
        return std::nullopt;
    ComPtr<IShellItem> chosen;
    UniqueCoTaskString path;
    if (FAILED(dialog->GetResult(reinterpret_cast<IShellItem**>(chosen.put()))) ||
        FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, path.put())))
        return std::nullopt;
    return std::wstring(path.get());
}

}  // namespace vantrel
