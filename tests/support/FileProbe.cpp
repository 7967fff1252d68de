// A second process for sharing tests: tries to change a file the test holds.
//   file-probe write PATH       open PATH for writing
//   file-probe rename FROM TO   move FROM over TO
// Exit code 0 when the operation succeeded, otherwise the Win32 error.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"write" && argc == 3) {
        HANDLE file = CreateFileW(argv[2], GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return static_cast<int>(GetLastError());
        CloseHandle(file);
        return 0;
    }
    if (command == L"rename" && argc == 4)
        return MoveFileExW(argv[2], argv[3], MOVEFILE_REPLACE_EXISTING)
                   ? 0
                   : static_cast<int>(GetLastError());
    return 1000;
}
