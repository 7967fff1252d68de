// update-crash-runner: runs an update installation or a recovery and kills
// its own process, with no cleanup of any kind, just before the k-th change
// it makes to the file system, as a power cut or a killed process would stop
// it. Every kernel32 call of this program that creates, writes, flushes,
// links, copies, renames or deletes a file or folder is counted.
//
//   update-crash-runner install FOLDER CACHE MANIFEST SIGNATURE CRASH_AT LOG
//   update-crash-runner recover FOLDER CRASH_AT LOG
//
// CRASH_AT 0 never crashes. Exit code 0 when the operation completed without
// reaching CRASH_AT (LOG then lists every change, one per line: the call and
// the path or handle it was made with), 1 when it failed (its sentence on the
// error stream), kCrashed when the process was killed, kUncountedChange
// when the code under test called a function that changes files but is not
// counted.
#include <windows.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "common/Text.h"
#include "common/Signature.h"
#include "tests/support/ImportHook.h"
#include "tests/updater/CrashRunner.h"
#include "updater/engine/Recovery.h"
#include "updater/engine/UpdateInstallation.h"
#include "updater/engine/UpdateManifest.h"

namespace {

using vantreltest::ImportHook;

unsigned long long changes = 0;
unsigned long long crashAt = 0;
std::vector<std::string> changeLog;

void Change(const char* call, const std::wstring& subject) {
    if (++changes == crashAt)
        TerminateProcess(GetCurrentProcess(), updatertest::kCrashed);
    changeLog.push_back(std::string(call) + " " + vantrel::WideToUtf8(subject));
}

std::wstring HandleText(HANDLE handle) {
    return L"handle " + std::to_wstring(reinterpret_cast<std::uintptr_t>(handle));
}

// The hooks, in one table; each replacement counts, then calls the original.
enum Hooked {
    kCreateFile,
    kWriteFile,
    kFlush,
    kHardLink,
    kCopy,
    kCopyEx,
    kMove,
    kDelete,
    kRemoveFolder,
    kCreateFolder,
    kHookCount
};
std::unique_ptr<ImportHook> hooks[kHookCount];

template <typename Function>
Function Original(Hooked which) {
    return hooks[which]->Original<Function>();
}

HANDLE WINAPI CountedCreateFile(LPCWSTR path, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE templateFile) {
    // Opening an existing file to read it changes nothing.
    if ((access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE)) !=
            0 ||
        disposition != OPEN_EXISTING)
        Change("CreateFileW", path);
    return Original<decltype(&CreateFileW)>(kCreateFile)(path, access, share, security, disposition,
                                                         flags, templateFile);
}
BOOL WINAPI CountedWriteFile(HANDLE file, LPCVOID data, DWORD length, LPDWORD written,
                             LPOVERLAPPED overlapped) {
    Change("WriteFile", HandleText(file));
    return Original<decltype(&WriteFile)>(kWriteFile)(file, data, length, written, overlapped);
}
BOOL WINAPI CountedFlush(HANDLE file) {
    Change("FlushFileBuffers", HandleText(file));
    return Original<decltype(&FlushFileBuffers)>(kFlush)(file);
}
BOOL WINAPI CountedHardLink(LPCWSTR link, LPCWSTR existing, LPSECURITY_ATTRIBUTES security) {
    Change("CreateHardLinkW", link);
    return Original<decltype(&CreateHardLinkW)>(kHardLink)(link, existing, security);
}
BOOL WINAPI CountedCopy(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
    Change("CopyFileW", to);
    return Original<decltype(&CopyFileW)>(kCopy)(from, to, failIfExists);
}
BOOL WINAPI CountedCopyEx(LPCWSTR from, LPCWSTR to, LPPROGRESS_ROUTINE routine, LPVOID data,
                          LPBOOL cancel, DWORD flags) {
    Change("CopyFileExW", to);
    return Original<decltype(&CopyFileExW)>(kCopyEx)(from, to, routine, data, cancel, flags);
}
BOOL WINAPI CountedMove(LPCWSTR from, LPCWSTR to, DWORD flags) {
    Change("MoveFileExW", std::wstring(from) + L" -> " + (to ? to : L""));
    return Original<decltype(&MoveFileExW)>(kMove)(from, to, flags);
}
BOOL WINAPI CountedDelete(LPCWSTR path) {
    Change("DeleteFileW", path);
    return Original<decltype(&DeleteFileW)>(kDelete)(path);
}
BOOL WINAPI CountedRemoveFolder(LPCWSTR path) {
    Change("RemoveDirectoryW", path);
    return Original<decltype(&RemoveDirectoryW)>(kRemoveFolder)(path);
}
BOOL WINAPI CountedCreateFolder(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
    Change("CreateDirectoryW", path);
    return Original<decltype(&CreateDirectoryW)>(kCreateFolder)(path, security);
}

struct HookRow {
    Hooked which;
    const char* function;
    void* replacement;
};
const HookRow kHookRows[] = {
    {kCreateFile, "CreateFileW", reinterpret_cast<void*>(&CountedCreateFile)},
    {kWriteFile, "WriteFile", reinterpret_cast<void*>(&CountedWriteFile)},
    {kFlush, "FlushFileBuffers", reinterpret_cast<void*>(&CountedFlush)},
    {kHardLink, "CreateHardLinkW", reinterpret_cast<void*>(&CountedHardLink)},
    {kCopy, "CopyFileW", reinterpret_cast<void*>(&CountedCopy)},
    {kCopyEx, "CopyFileExW", reinterpret_cast<void*>(&CountedCopyEx)},
    {kMove, "MoveFileExW", reinterpret_cast<void*>(&CountedMove)},
    {kDelete, "DeleteFileW", reinterpret_cast<void*>(&CountedDelete)},
    {kRemoveFolder, "RemoveDirectoryW", reinterpret_cast<void*>(&CountedRemoveFolder)},
    {kCreateFolder, "CreateDirectoryW", reinterpret_cast<void*>(&CountedCreateFolder)},
};

// Calls that would change files without being counted: none of them may be
// made while the operation runs.
struct UncountedRow {
    const wchar_t* module;
    const char* function;
};
constexpr UncountedRow kUncounted[] = {
    {L"kernel32.dll", "CreateFileA"},
    {L"kernel32.dll", "CreateFile2"},
    {L"kernel32.dll", "DeleteFileA"},
    {L"kernel32.dll", "MoveFileW"},
    {L"kernel32.dll", "MoveFileA"},
    {L"kernel32.dll", "MoveFileExA"},
    {L"kernel32.dll", "MoveFileWithProgressW"},
    {L"kernel32.dll", "ReplaceFileW"},
    {L"kernel32.dll", "CopyFileA"},
    {L"kernel32.dll", "CopyFile2"},
    {L"kernel32.dll", "CreateDirectoryA"},
    {L"kernel32.dll", "CreateDirectoryExW"},
    {L"kernel32.dll", "RemoveDirectoryA"},
    {L"kernel32.dll", "SetFileAttributesW"},
    {L"kernel32.dll", "SetEndOfFile"},
    {L"kernel32.dll", "SetFileInformationByHandle"},
    {L"kernel32.dll", "WriteFileEx"},
    {L"kernel32.dll", "CreateSymbolicLinkW"},
    {L"msvcrt.dll", "_wrename"},
    {L"msvcrt.dll", "_wremove"},
    {L"msvcrt.dll", "_wunlink"},
    {L"msvcrt.dll", "_wmkdir"},
    {L"msvcrt.dll", "_wrmdir"},
    {L"msvcrt.dll", "_wopen"},
    {L"msvcrt.dll", "_wfopen"},
    {L"msvcrt.dll", "rename"},
    {L"msvcrt.dll", "remove"},
    {L"msvcrt.dll", "_unlink"},
    {L"msvcrt.dll", "_mkdir"},
    {L"msvcrt.dll", "_rmdir"},
    {L"msvcrt.dll", "fopen"},
    {L"msvcrt.dll", "_open"},
};
constexpr std::size_t kUncountedCount = std::size(kUncounted);
std::unique_ptr<ImportHook> traps[kUncountedCount];

// Stands in for any signature: it never returns, so the arguments it ignores
// cost nothing.
template <std::size_t I>
void Uncounted() {
    std::fprintf(stderr, "uncounted change: %s\n", kUncounted[I].function);
    TerminateProcess(GetCurrentProcess(), updatertest::kUncountedChange);
}

// A function this program does not import is never called: nothing to hook.
std::unique_ptr<ImportHook> HookIfImported(const wchar_t* module, const char* function,
                                           void* replacement) {
    try {
        return std::make_unique<ImportHook>(module, function, replacement);
    } catch (const std::runtime_error&) {
        return nullptr;
    }
}

template <std::size_t... I>
void SetTraps(std::index_sequence<I...>) {
    ((traps[I] = HookIfImported(kUncounted[I].module, kUncounted[I].function,
                                reinterpret_cast<void*>(&Uncounted<I>))),
     ...);
}

void InstallHooks() {
    for (const HookRow& row : kHookRows)
        hooks[row.which] = HookIfImported(L"kernel32.dll", row.function, row.replacement);
    SetTraps(std::make_index_sequence<kUncountedCount>());
}

void RemoveHooks() {
    for (auto& hook : hooks)
        hook.reset();
    for (auto& trap : traps)
        trap.reset();
}

std::string ReadFileBytes(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

int Run(int count, wchar_t** arguments) {
    const std::wstring mode = count > 1 ? arguments[1] : L"";
    const bool install = mode == L"install" && count == 8;
    if (!install && !(mode == L"recover" && count == 5)) {
        std::fputs("usage: update-crash-runner install|recover ...\n", stderr);
        return 2;
    }
    const std::wstring folder = arguments[2];
    crashAt = std::stoull(arguments[install ? 6 : 3]);
    const std::wstring logPath = arguments[install ? 7 : 4];
    const auto quiet = [](const std::wstring&) {};

    std::string failure;
    {
        const vantrel::ReleaseKey key = vantrel::BuiltInReleaseKey();
        const vantrel::UpdateManifest manifest =
            install ? vantrel::ParseUpdateManifest(ReadFileBytes(arguments[4]),
                                                   ReadFileBytes(arguments[5]), key)
                    : vantrel::UpdateManifest{};
        InstallHooks();
        try {
            if (install)
                vantrel::InstallUpdate(folder, manifest, arguments[3], key, quiet);
            else
                vantrel::RecoverInterruptedUpdate(folder, quiet);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        RemoveHooks();
    }
    std::ofstream log(logPath.c_str(), std::ios::binary | std::ios::trunc);
    for (const std::string& line : changeLog)
        log << line << '\n';
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int wmain(int count, wchar_t** arguments) {
    try {
        return Run(count, arguments);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
