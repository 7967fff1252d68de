#include "common/HeldProgram.h"

#include <shellapi.h>

#include <cstddef>

#include "common/Digest.h"
#include "common/Error.h"
#include "common/Paths.h"
#include "common/Process.h"
#include "common/Random.h"

namespace vantrel {

namespace {

// Far above any of the programs, and the whole copy is read into memory.
constexpr std::size_t kMaxProgramSize = 256u * 1024 * 1024;

constexpr DWORD kLinkOrFolder = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;

struct FileIdentity {
    DWORD volume = 0;
    DWORD high = 0;
    DWORD low = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> IdentityOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & kLinkOrFolder) != 0)
        return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// Reading shared: the started process and other readers may open the folder;
// without delete sharing nobody can rename it while it is held.
UniqueFile OpenFolder(const std::wstring& folder) {
    return UniqueFile(CreateFileW(folder.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// The loader's own comparison of two mapped files: the running image against
// a view of the opened file. It asks about the file objects, which a rename
// does not change and a copy, however exact, does not share.
bool IsRunningImage(HANDLE file) {
    using Compare = LONG(NTAPI*)(PVOID image, PVOID view);
    const auto compare = reinterpret_cast<Compare>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtAreMappedFilesTheSame")));
    if (!compare)
        return false;
    const UniqueKernelHandle mapping(
        CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping)
        return false;
    const UniqueView view(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
    return view && compare(GetModuleHandleW(nullptr), const_cast<void*>(view.get())) == 0;
}

std::string ReadProgram(HANDLE source, const char* failure) {
    LARGE_INTEGER size{};
    const LARGE_INTEGER zero{};
    if (!SetFilePointerEx(source, zero, nullptr, FILE_BEGIN) || !GetFileSizeEx(source, &size) ||
        size.QuadPart < 1 || static_cast<unsigned long long>(size.QuadPart) > kMaxProgramSize)
        throw Error(failure);
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!ReadFile(source, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
        read != bytes.size())
        throw Error(failure);
    return bytes;
}

FileDigestRules HeldDigestRules(const char* failure) {
    return {true, failure, failure, failure, failure, failure, failure};
}

}  // namespace

HeldProgram HoldProgramFile(const std::wstring& path, const char* failure) {
    HeldProgram held{path,
                     UniqueFile(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr)),
                     {}};
    if (!held.file || !IdentityOf(held.file.get()))
        throw Error(failure);
    // Windows refuses to rename a folder above an open file, Wine does not.
    // A folder that cannot be opened is still covered there by the former.
    for (const std::wstring& folder : FolderAndAncestors(ParentFolder(path)))
        if (UniqueFile handle = OpenFolder(folder))
            held.folders.push_back(std::move(handle));
    return held;
}

HeldProgram HoldRunningProgram(const char* failure) {
    HeldProgram held = HoldProgramFile(RunningProgramPath(failure), failure);
    if (!IsRunningImage(held.file.get()))
        throw Error(failure);
    return held;
}

std::optional<HeldProgram> WriteHeldCopy(HANDLE source, const std::wstring& target,
                                         const char* failure) {
    const std::string bytes = ReadProgram(source, failure);
    const FileDigestRules rules = HeldDigestRules(failure);
    const std::string digest = Sha256Hex(bytes.data(), bytes.size(), {failure, failure});

    // A fresh random name each time: a copy cut short by a kill or a power
    // cut stays under a name that nothing reads, never under the target.
    const std::string random = RandomHex16();
    const std::wstring temporary =
        target + L"." + std::wstring(random.begin(), random.end()) + L".tmp";
    // CREATE_NEW opens nothing that is already there, a link included.
    UniqueFile file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        throw Error(failure);
    DWORD count = 0;
    const bool complete =
        WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr) &&
        count == bytes.size() && FlushFileBuffers(file.get());
    const std::optional<FileIdentity> written = complete ? IdentityOf(file.get()) : std::nullopt;
    file.reset();
    // Without MOVEFILE_REPLACE_EXISTING the rename neither replaces nor
    // follows whatever already has the name.
    if (!written || !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temporary.c_str());
        // Only a complete copy that found its name taken asks for another
        // name; a failed write would fail under any name.
        DWORD error = 0;
        if (written && PathStatus(target, error) == PathState::kPresent)
            return std::nullopt;
        throw Error(failure);
    }

    HeldProgram copy = HoldProgramFile(target, failure);
    const std::optional<FileIdentity> held = IdentityOf(copy.file.get());
    if (held != written || !DigestTextsEqual(Sha256FileHex(copy.file.get(), rules), digest))
        throw Error(failure);
    return copy;
}

std::string HeldProgramDigest(const HeldProgram& program, const char* failure) {
    return Sha256FileHex(program.file.get(), HeldDigestRules(failure));
}

UniqueKernelHandle ShellExecuteHeld(HeldProgram program, HWND owner, const wchar_t* verb,
                                    const std::wstring& parameters, const wchar_t* directory,
                                    int show) {
    SHELLEXECUTEINFOW execute{};
    execute.cbSize = sizeof execute;
    // The process handle tells that the process exists; the programs say
    // their own sentence when nothing started.
    execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    execute.hwnd = owner;
    execute.lpVerb = verb;
    execute.lpFile = program.path.c_str();
    execute.lpParameters = parameters.c_str();
    execute.lpDirectory = directory;
    execute.nShow = show;
    const BOOL started = ShellExecuteExW(&execute);
    UniqueKernelHandle process(execute.hProcess);
    if (!started)
        process.reset();
    return process;
}

UniqueKernelHandle CreateHeldProcess(HeldProgram program, std::wstring commandLine,
                                     const std::wstring& directory) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, directory.c_str(), &startup, &process))
        return UniqueKernelHandle();
    UniqueKernelHandle(process.hThread).reset();
    return UniqueKernelHandle(process.hProcess);
}

}  // namespace vantrel
