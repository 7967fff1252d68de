// Stands in the sample payload for a program of this system that the build
// does not make yet, and says so when started.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    MessageBoxW(nullptr,
                L"This development build does not include " VANTREL_PLACEHOLDER_NAME L" yet.",
                VANTREL_PLACEHOLDER_NAME, MB_OK | MB_ICONINFORMATION);
    return 1;
}
