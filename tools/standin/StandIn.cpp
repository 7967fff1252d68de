// A small real program that stands in for the application's main program in
// development payloads and tests. Its only interesting property is the file
// version its build gives it; it opens a plain window so that "Open software"
// has something to show, and "--version-probe" lets a test start it and see
// it run without leaving a window behind.
#include <windows.h>

#include <string>

#include "common/Process.h"

namespace {

constexpr wchar_t kClassName[] = L"VantrelTessivoStandIn";

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool AskedForVersionProbe() {
    const std::vector<std::wstring> arguments = vantrel::CommandLineArguments();
    for (std::size_t i = 1; i < arguments.size(); ++i)
        if (arguments[i] == L"--version-probe")
            return true;
    return false;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    if (AskedForVersionProbe())
        return 0;

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kClassName;
    if (!RegisterClassExW(&windowClass))
        return 1;
    HWND window =
        CreateWindowExW(0, kClassName, L"Vantrel Tessivo", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                        CW_USEDEFAULT, 640, 400, nullptr, nullptr, instance, nullptr);
    if (!window)
        return 1;
    ShowWindow(window, show);
    UpdateWindow(window);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
