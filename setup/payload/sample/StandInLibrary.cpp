// Stand-in for the runtime libraries of the sample payload: a real DLL that
// loads and does nothing, so that installs and updates handle genuine PE files.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}

extern "C" __declspec(dllexport) int VantrelSampleLibraryVersion() {
    return 780;
}
