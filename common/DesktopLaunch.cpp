#include "common/DesktopLaunch.h"

#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "common/UniqueHandle.h"

namespace vantrel {

namespace {

bool TextVariant(UniqueVariant& variant, const std::wstring& text) {
    VARIANT* value = variant.put();
    V_BSTR(value) = SysAllocString(text.c_str());
    if (!V_BSTR(value))
        return false;
    V_VT(value) = VT_BSTR;
    return true;
}

// A number owns nothing that would need freeing, so a plain VARIANT serves.
VARIANT NumberVariant(LONG number) {
    VARIANT value;
    VariantInit(&value);
    V_VT(&value) = VT_I4;
    V_I4(&value) = number;
    return value;
}

}  // namespace

bool OpenThroughShellWindows(IShellWindows& windows, const std::wstring& program,
                             const std::wstring& folder) {
    // The desktop is found by its location; the root stays empty.
    VARIANT location = NumberVariant(CSIDL_DESKTOP);
    VARIANT root;
    VariantInit(&root);
    LONG desktopWindow = 0;
    ComPtr<IDispatch> desktop;
    if (windows.FindWindowSW(&location, &root, SWC_DESKTOP, &desktopWindow, SWFO_NEEDDISPATCH,
                             reinterpret_cast<IDispatch**>(desktop.put())) != S_OK ||
        !desktop)
        return false;
    ComPtr<IServiceProvider> provider;
    ComPtr<IShellBrowser> browser;
    ComPtr<IShellView> view;
    ComPtr<IDispatch> background;
    ComPtr<IShellFolderViewDual> folderView;
    ComPtr<IDispatch> application;
    ComPtr<IShellDispatch2> shell;
    if (FAILED(desktop->QueryInterface(IID_IServiceProvider, provider.put())) ||
        FAILED(provider->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.put())) ||
        FAILED(browser->QueryActiveShellView(reinterpret_cast<IShellView**>(view.put()))) ||
        FAILED(view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.put())) ||
        FAILED(background->QueryInterface(IID_IShellFolderViewDual, folderView.put())) ||
        FAILED(folderView->get_Application(reinterpret_cast<IDispatch**>(application.put()))) ||
        FAILED(application->QueryInterface(IID_IShellDispatch2, shell.put())))
        return false;
    UniqueBstr file(SysAllocString(program.c_str()));
    UniqueVariant arguments, directory, operation;
    if (!file || !TextVariant(arguments, L"") || !TextVariant(directory, folder) ||
        !TextVariant(operation, L"open"))
        return false;
    return SUCCEEDED(shell->ShellExecute(file.get(), arguments.get(), directory.get(),
                                         operation.get(), NumberVariant(SW_SHOWNORMAL)));
}

bool OpenThroughDesktopShell(const std::wstring& program, const std::wstring& folder) {
    ComPtr<IShellWindows> windows;
    if (FAILED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                windows.put())))
        return false;
    return OpenThroughShellWindows(*windows.get(), program, folder);
}

}  // namespace vantrel
