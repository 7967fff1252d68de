#include "common/HeldProgram.h"

#include <shellapi.h>

#include <cstddef>

#include "common/Digest.h"
#include "common/Error.h"
#include "common/Paths.h"
#include "common/Process.h"
#include "common/Random.h"
#include "common/RelativeFiles.h"

namespace vantrel {

namespace {

// Far above any of the programs, and the whole copy is read into memory.
constexpr std::size_t kMaxProgramSize = 256u * 1024 * 1024;

// Which plain file the handle opened; nothing for a link or a folder.
std::optional<FileIdentity> RegularFileIdentity(HANDLE file) {
    FileIdentity identity;
    if (!IsRegularFile(file) || IdentityOf(file, identity) != ERROR_SUCCESS)
        return std::nullopt;
    return identity;
}

// The text a start names reaches the held file and nothing else only when it
// is the file's final path: a drive alias, a link the system followed without
// saying so, or any other spelling is resolved again by the start, after the
// hold, by whoever can change it. A short (8.3) name is another name of the
// same held entry and is read long.
bool NamesHeldFile(const std::wstring& path, HANDLE file) {
    const std::wstring final = FinalPathOf(file);
    const std::wstring named = LongNormalFolder(path);
    return !final.empty() &&
           CompareStringOrdinal(final.data(), static_cast<int>(final.size()), named.data(),
                                static_cast<int>(named.size()), TRUE) == CSTR_EQUAL;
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
    // Each folder of the path is opened from the one above without following
    // a link, and held without delete sharing: none of them can be renamed,
    // removed or swapped for a link until the process exists. Held for
    // walking only, so that the process can still be started in one of them.
    FolderChain chain;
    if (OpenFolderChain(ParentFolder(path), FolderSharing::kFolderOnTheWay, chain) != ERROR_SUCCESS)
        throw Error(failure);
    HeldProgram held{path, {}, std::move(chain.above)};
    held.folders.push_back(std::move(chain.folder));
    const std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
    if (OpenEntry(held.folders.back().get(), name,
                  {GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, FILE_NON_DIRECTORY_FILE},
                  held.file) != ERROR_SUCCESS ||
        !RegularFileIdentity(held.file.get()) || !NamesHeldFile(path, held.file.get()))
        throw Error(failure);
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
    const std::wstring temporary = RandomTemporaryName(target);
    // CREATE_NEW opens nothing that is already there, a link included.
    UniqueFile file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        throw Error(failure);
    DWORD count = 0;
    const bool complete =
        WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr) &&
        count == bytes.size() && FlushFileBuffers(file.get());
    const std::optional<FileIdentity> written =
        complete ? RegularFileIdentity(file.get()) : std::nullopt;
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
    const std::optional<FileIdentity> held = RegularFileIdentity(copy.file.get());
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
    if (!NamesHeldFile(program.path, program.file.get()))
        return UniqueKernelHandle();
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
    if (!NamesHeldFile(program.path, program.file.get()))
        return UniqueKernelHandle();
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
