// A second process for "file in use" tests: holds a file open for reading,
// sharing reads only (or, with "exclusive", nothing at all), until the test
// lets it go.
//   file-holder PATH EVENT-NAME [exclusive]
// Signals EVENT-NAME-ready once the file is open and exits when EVENT-NAME-release
// is set (or after two minutes, so that a failed test leaves nothing running).
// Exit code 0, or the Win32 error of opening the file.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 && !(argc == 4 && std::wstring(argv[3]) == L"exclusive"))
        return 1000;
    const std::wstring name = argv[2];
    const DWORD sharing = argc == 4 ? 0 : FILE_SHARE_READ;
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return static_cast<int>(GetLastError());
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, (name + L"-ready").c_str());
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, (name + L"-release").c_str());
    if (!ready || !release)
        return 1001;
    SetEvent(ready);
    WaitForSingleObject(release, 120000);
    CloseHandle(file);
    return 0;
}
