// Stands in for the interactive start of the uninstaller: a parent process
// that keeps a file open (reading shared, deleting not) for a while and then
// ends by itself.  Usage: uninstall-parent-stand-in FILE MILLISECONDS
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3)
        return 2;
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 3;
    Sleep(static_cast<DWORD>(std::stoul(argv[2])));
    CloseHandle(file);
    return 0;
}
