// hold-file PATH READY_EVENT RELEASE_EVENT
// A second process that holds PATH open for reading and writing, as another
// installer downloading into it would, until the test sets RELEASE_EVENT. It
// sets READY_EVENT once the file is open. It shares everything itself, so an
// open that then fails proves the opener asked for the file exclusively.
// Exit code 0, or the Win32 error.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 4)
        return 1000;
    HANDLE file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return static_cast<int>(GetLastError());
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, argv[3]);
    if (!ready || !release)
        return static_cast<int>(GetLastError());
    SetEvent(ready);
    // Bounded, so that a failed test never leaves the file held.
    WaitForSingleObject(release, 60000);
    CloseHandle(file);
    return 0;
}
