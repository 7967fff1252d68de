// update-crash-runner: runs an update installation, a recovery or the
// download of an update's changed files, and kills its own process, with no
// cleanup of any kind, just before the k-th change it makes to the file
// system, as a power cut or a killed process would stop it. Every kernel32
// call of this program that creates, writes, flushes, links, copies, renames
// or deletes a file or folder, or sets its attributes, is counted, and so is
// every native create, rename and link of one name relative to a folder
// handle; so are the pieces a system file copy writes.
//
//   update-crash-runner [--no-links] [--fail-commit-flush] install FOLDER CACHE MANIFEST
//                       SIGNATURE CRASH_AT LOG
//   update-crash-runner recover FOLDER CRASH_AT LOG
//   update-crash-runner download FOLDER CACHE MANIFEST SIGNATURE CRASH_AT LOG
//
// --no-links makes every CreateHardLinkW fail, as on a volume without hard
// links, so that the copy fallback runs. --fail-commit-flush fails every
// flush of the work folder once the journal is deleted, as a disk that can no
// longer write would. download fetches the manifest's changed files from the
// update server into CACHE, trying the server's patches first as every
// updater run does.
//
// CRASH_AT 0 never crashes. Exit code 0 when the operation completed without
// reaching CRASH_AT, 1 when it failed (its sentence on the error stream),
// kCrashed when the process was killed, kUncountedChange when the code under
// test called a function that changes files but is not counted, and
// kUnflushedRename when it renamed a file that was written after its last
// flush. LOG lists every change, one per line (the call and the path it was
// made with), and the progress reported (kProgressLine lines); after a crash
// it ends with a kCrashLine line naming the change that did not happen. Each
// flush is followed by a kFlushResultLine line. Beside LOG the runner keeps
// the durability log of the installation folder (of CACHE for a download),
// described in DurabilityLog.h.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/NativeFileApi.h"
#include "common/RelativeFiles.h"
#include "common/Signature.h"
#include "common/Text.h"
#include "tests/support/ImportHook.h"
#include "tests/updater/NativeLookup.h"
#include "tests/updater/CrashRunner.h"
#include "tests/updater/DurabilityLog.h"
#include "updater/transaction/Recovery.h"
#include "updater/engine/UpdateDownload.h"
#include "updater/engine/UpdateInstallation.h"
#include "updater/rules/UpdateManifest.h"
#include "updater/transaction/UpdaterMessages.h"

namespace {

using updatertest::NativeSubstitute;
using updatertest::SubstituteLookup;
using vantreltest::ImportHook;

// The pieces in which a copy's writes are counted. A crash inside a copy
// leaves the target with the pieces before it; the copy itself is the
// system's, made whole when no crash comes.
constexpr std::uint64_t kCopyPiece = 1024 * 1024;
// Writes through one handle after its second are no crash points: a
// download's pieces come in sizes the network chooses, and the states
// between them differ only in how much of the ".partial" file exists.
constexpr unsigned kCountedWritesPerHandle = 2;

// FileDispositionInfoEx, the POSIX deletion, which these headers lack.
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

unsigned long long changes = 0;
unsigned long long crashAt = 0;
bool noLinks = false;
// Every flush of the work folder after the journal's deletion fails, as on a
// disk that cannot write: the commit cannot be made durable.
bool failCommitFlush = false;
bool journalDeleted = false;
std::wstring logPath;
std::vector<std::string> changeLog;

// The durability log (DurabilityLog.h) of the watched folder, and the bytes
// its writes carried.
std::wstring watched;  // the folder's final path and a separator, lower case
std::vector<std::string> durabilityLog;
std::string writtenBytes;

// What each handle opened for writing was opened on, and which files hold
// writes (or a copy's content) that no flush has made durable yet, by the
// key of their path.
struct OpenForWriting {
    std::wstring path;
    unsigned writes = 0;
};
std::map<HANDLE, OpenForWriting> handles;
std::set<std::wstring> unflushed;

std::wstring Key(std::wstring_view path) {
    std::wstring key(path);
    for (wchar_t& c : key)
        c = c == L'/' ? L'\\'
                      : (c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c);
    return key;
}

// What the handle was opened on; a handle opened elsewhere (a held folder's
// copy, say) by the path the system gives for it. (A file's final path may
// name any of its links under Wine, so the record of the open comes first;
// every open records or forgets its handle, whose value is reused once
// closed.)
std::wstring PathOf(HANDLE handle) {
    const auto open = handles.find(handle);
    if (open != handles.end())
        return open->second.path;
    const std::wstring path = vantrel::FinalPathOf(handle);
    return !path.empty() ? path
                         : L"handle " + std::to_wstring(reinterpret_cast<std::uintptr_t>(handle));
}

// The path below the watched folder, or empty for one outside it.
std::string Relative(const std::wstring& path) {
    const std::wstring key = Key(path);
    if (watched.empty() || !key.starts_with(watched))
        return {};
    return vantrel::WideToUtf8(path.substr(watched.size()));
}

std::string IdOf(HANDLE handle) {
    vantrel::FileIdentity identity;
    if (vantrel::IdentityOf(handle, identity) != ERROR_SUCCESS)
        return "?";
    char text[64];
    const auto* bytes = identity.id.Identifier;
    std::string id = std::to_string(identity.volume) + ":";
    for (std::size_t i = 0; i < sizeof identity.id.Identifier; ++i) {
        std::snprintf(text, sizeof text, "%02x", bytes[i]);
        id += text;
    }
    return id;
}

// One record; nothing for a path outside the watched folder.
void Record(std::initializer_list<std::string> fields) {
    std::string line;
    for (const std::string& field : fields)
        line += (line.empty() ? "" : "\t") + field;
    durabilityLog.push_back(std::move(line));
}
void RecordAt(const char* kind, const std::wstring& path,
              std::initializer_list<std::string> before = {},
              std::initializer_list<std::string> after = {}) {
    // The watched folder itself is "".
    const std::string relative = Relative(path);
    if (relative.empty() && Key(path) + L"\\" != watched)
        return;
    std::string line = kind;
    for (const std::string& field : before)
        line += "\t" + field;
    line += "\t" + relative;
    for (const std::string& field : after)
        line += "\t" + field;
    durabilityLog.push_back(std::move(line));
}

std::uint64_t PositionOf(HANDLE file) {
    LARGE_INTEGER position{};
    SetFilePointerEx(file, {}, &position, FILE_CURRENT);
    return static_cast<std::uint64_t>(position.QuadPart);
}

bool IsFolder(HANDLE handle) {
    FILE_BASIC_INFO basic{};
    return GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
           (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// What the watched folder holds before the run, each file by its identity.
void RecordWatchedFolder(const std::wstring& folder) {
    const std::wstring final = [&] {
        vantrel::UniqueFile opened(
            CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        return opened ? vantrel::FinalPathOf(opened.get()) : std::wstring();
    }();
    if (final.empty())
        return;
    watched = Key(final) + L"\\";
    std::error_code error;
    for (auto entry = std::filesystem::recursive_directory_iterator(final, error);
         !error && entry != std::filesystem::recursive_directory_iterator();
         entry.increment(error)) {
        const std::wstring path = entry->path().wstring();
        if (entry->is_directory(error)) {
            RecordAt("folder", path);
            continue;
        }
        const vantrel::UniqueFile file(
            CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        RecordAt("file", path, {file ? IdOf(file.get()) : "?"});
    }
}

void RemoveHooks();

void WriteLog() {
    std::ofstream log(logPath.c_str(), std::ios::binary | std::ios::trunc);
    for (const std::string& line : changeLog)
        log << line << '\n';
    if (watched.empty())
        return;
    std::ofstream durability((logPath + updatertest::kDurabilityLogSuffix).c_str(),
                             std::ios::binary | std::ios::trunc);
    for (const std::string& line : durabilityLog)
        durability << line << '\n';
    std::ofstream data((logPath + updatertest::kDurabilityDataSuffix).c_str(),
                       std::ios::binary | std::ios::trunc);
    data << writtenBytes;
}

// Ends the process at once, with the log so far.
[[noreturn]] void EndWithLog(unsigned exitCode) {
    RemoveHooks();
    WriteLog();
    TerminateProcess(GetCurrentProcess(), exitCode);
    std::abort();
}

// `beforeCrash` makes what the interrupted change would have left.
void Change(const char* call, const std::wstring& subject,
            const std::function<void()>& beforeCrash = nullptr) {
    std::string line = std::string(call) + " " + vantrel::WideToUtf8(subject);
    if (++changes == crashAt) {
        if (beforeCrash)
            beforeCrash();
        changeLog.push_back(updatertest::kCrashLine + line);
        EndWithLog(updatertest::kCrashed);
    }
    changeLog.push_back(std::move(line));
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
    kSetAttributes,
    kSetInformation,
    kSetEnd,
    kGetProcAddress,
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
    constexpr DWORD kWriting = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA;
    // Opening an existing file to read it changes nothing.
    if ((access & (kWriting | DELETE)) != 0 || disposition != OPEN_EXISTING)
        Change("CreateFileW", path);
    const HANDLE handle = Original<decltype(&CreateFileW)>(kCreateFile)(
        path, access, share, security, disposition, flags, templateFile);
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    if (handle != INVALID_HANDLE_VALUE && (disposition == CREATE_NEW || !existed) &&
        disposition != OPEN_EXISTING && disposition != TRUNCATE_EXISTING)
        RecordAt("create", path, {IdOf(handle)},
                 {(flags & FILE_FLAG_WRITE_THROUGH) != 0 ? "1" : "0"});
    else if (handle != INVALID_HANDLE_VALUE &&
             (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING))
        Record({"setend", IdOf(handle), "0"});
    if (handle != INVALID_HANDLE_VALUE && (access & kWriting) != 0)
        handles[handle] = {path};
    else if (handle != INVALID_HANDLE_VALUE)
        handles.erase(handle);
    return handle;
}
BOOL WINAPI CountedWriteFile(HANDLE file, LPCVOID data, DWORD length, LPDWORD written,
                             LPOVERLAPPED overlapped) {
    const auto open = handles.find(file);
    if (open == handles.end() || ++open->second.writes <= kCountedWritesPerHandle)
        Change("WriteFile", PathOf(file));
    const std::uint64_t offset = PositionOf(file);
    const BOOL done =
        Original<decltype(&WriteFile)>(kWriteFile)(file, data, length, written, overlapped);
    if (done && written && *written > 0 && !Relative(PathOf(file)).empty()) {
        Record({"write", IdOf(file), std::to_string(offset), std::to_string(*written),
                std::to_string(writtenBytes.size())});
        writtenBytes.append(static_cast<const char*>(data), *written);
    }
    if (open != handles.end())
        unflushed.insert(Key(open->second.path));
    return done;
}
// Emptying a file changes its data as a write does.
BOOL WINAPI CountedSetEnd(HANDLE file) {
    Change("SetEndOfFile", PathOf(file));
    const BOOL done = Original<decltype(&SetEndOfFile)>(kSetEnd)(file);
    if (done && !Relative(PathOf(file)).empty())
        Record({"setend", IdOf(file), std::to_string(PositionOf(file))});
    const auto open = handles.find(file);
    if (open != handles.end())
        unflushed.insert(Key(open->second.path));
    return done;
}
BOOL WINAPI CountedFlush(HANDLE file) {
    const std::wstring path = PathOf(file);
    Change("FlushFileBuffers", path);
    const bool folder = IsFolder(file);
    BOOL done = FALSE;
    if (failCommitFlush && journalDeleted && folder && Key(path).ends_with(L"\\.vantrel-update"))
        SetLastError(ERROR_IO_DEVICE);
    else
        done = Original<decltype(&FlushFileBuffers)>(kFlush)(file);
    const std::string result = done ? "0" : std::to_string(GetLastError());
    changeLog.push_back(updatertest::kFlushResultLine + result);
    if (folder)
        RecordAt("flushdir", path, {}, {result});
    else if (!Relative(path).empty())
        Record({"flush", IdOf(file), result});
    if (!done)
        SetLastError(static_cast<DWORD>(std::stoul(result)));
    const auto open = handles.find(file);
    if (done && open != handles.end())
        unflushed.erase(Key(open->second.path));
    return done;
}
BOOL WINAPI CountedHardLink(LPCWSTR link, LPCWSTR existing, LPSECURITY_ATTRIBUTES security) {
    if (noLinks) {
        SetLastError(ERROR_NOT_SAME_DEVICE);
        return FALSE;
    }
    Change("CreateHardLinkW", link);
    const BOOL done = Original<decltype(&CreateHardLinkW)>(kHardLink)(link, existing, security);
    if (done) {
        const vantrel::UniqueFile linked(CreateFileW(
            existing, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, 0, nullptr));
        RecordAt("link", link, {linked ? IdOf(linked.get()) : "?"});
    }
    if (done && unflushed.contains(Key(existing)))
        unflushed.insert(Key(link));
    return done;
}

// What a copy interrupted before the given byte leaves: the target, made
// as the copy makes it, holding the source up to that byte.
void LeavePartialCopy(const std::wstring& from, const std::wstring& to, bool failIfExists,
                      std::uint64_t bytes) {
    const auto create = Original<decltype(&CreateFileW)>(kCreateFile);
    const auto write = Original<decltype(&WriteFile)>(kWriteFile);
    HANDLE source = create(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE target =
        create(to.c_str(), GENERIC_WRITE, 0, nullptr, failIfExists ? CREATE_NEW : CREATE_ALWAYS,
               FILE_ATTRIBUTE_NORMAL, nullptr);
    std::vector<char> buffer(static_cast<std::size_t>(bytes));
    DWORD count = 0;
    if (!buffer.empty() &&
        ReadFile(source, buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr))
        write(target, buffer.data(), count, &count, nullptr);
    // The process ends at once: its handles close with it.
}

// A copy counts before it starts (nothing of it exists yet), then before
// each of its pieces (the target exists with the pieces before it).
BOOL CountedCopyOf(const std::wstring& from, const std::wstring& to, bool failIfExists,
                   const std::function<BOOL()>& copy) {
    Change("CopyFileW", to);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExW(from.c_str(), GetFileExInfoStandard, &data)) {
        const std::uint64_t size =
            (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        const std::uint64_t pieces =
            std::max<std::uint64_t>(1, (size + kCopyPiece - 1) / kCopyPiece);
        for (std::uint64_t piece = 1; piece <= pieces; ++piece)
            Change(
                ("CopyFileW piece " + std::to_string(piece) + "/" + std::to_string(pieces)).c_str(),
                to, [&] { LeavePartialCopy(from, to, failIfExists, (piece - 1) * kCopyPiece); });
    }
    const BOOL done = copy();
    // The copy's content is written, not yet flushed.
    if (done)
        unflushed.insert(Key(to));
    return done;
}
BOOL WINAPI CountedCopy(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
    return CountedCopyOf(from, to, failIfExists, [&] {
        return Original<decltype(&CopyFileW)>(kCopy)(from, to, failIfExists);
    });
}
BOOL WINAPI CountedCopyEx(LPCWSTR from, LPCWSTR to, LPPROGRESS_ROUTINE routine, LPVOID data,
                          LPBOOL cancel, DWORD flags) {
    return CountedCopyOf(from, to, (flags & COPY_FILE_FAIL_IF_EXISTS) != 0, [&] {
        return Original<decltype(&CopyFileExW)>(kCopyEx)(from, to, routine, data, cancel, flags);
    });
}

BOOL WINAPI CountedMove(LPCWSTR from, LPCWSTR to, DWORD flags) {
    // A rename makes a name point at the data; unless that data was flushed
    // first, a power cut can leave the new name over zeros or a torn file.
    if (unflushed.contains(Key(from))) {
        std::fprintf(stderr, "renamed before it was flushed: %s\n",
                     vantrel::WideToUtf8(from).c_str());
        EndWithLog(updatertest::kUnflushedRename);
    }
    Change("MoveFileExW", std::wstring(from) + L" -> " + (to ? to : L""));
    const BOOL done = Original<decltype(&MoveFileExW)>(kMove)(from, to, flags);
    if (done && to && !Relative(from).empty() && !Relative(to).empty())
        Record({"rename", "?", Relative(from), Relative(to), std::to_string(flags)});
    else if (done && !to)
        RecordAt("delete", from);
    if (done && to)
        unflushed.erase(Key(to));
    return done;
}
BOOL WINAPI CountedDelete(LPCWSTR path) {
    Change("DeleteFileW", path);
    const BOOL done = Original<decltype(&DeleteFileW)>(kDelete)(path);
    if (done)
        RecordAt("delete", path);
    if (done)
        unflushed.erase(Key(path));
    return done;
}
BOOL WINAPI CountedRemoveFolder(LPCWSTR path) {
    Change("RemoveDirectoryW", path);
    const BOOL done = Original<decltype(&RemoveDirectoryW)>(kRemoveFolder)(path);
    if (done)
        RecordAt("delete", path);
    return done;
}
BOOL WINAPI CountedCreateFolder(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
    Change("CreateDirectoryW", path);
    const BOOL done = Original<decltype(&CreateDirectoryW)>(kCreateFolder)(path, security);
    if (done)
        RecordAt("mkdir", path);
    return done;
}
BOOL WINAPI CountedSetAttributes(LPCWSTR path, DWORD attributes) {
    Change("SetFileAttributesW", path);
    return Original<decltype(&SetFileAttributesW)>(kSetAttributes)(path, attributes);
}
BOOL WINAPI CountedSetInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information,
                                  DWORD size) {
    // Wine 8 refuses the POSIX deletion, and the deletion then takes the
    // plain one: refused here on every system, with no crash point, since a
    // crash before a call that changes nothing is the crash before the next.
    if (kind == kDispositionInfoEx) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::wstring path = PathOf(file);
    Change("SetFileInformationByHandle", path);
    const BOOL done = Original<decltype(&SetFileInformationByHandle)>(kSetInformation)(
        file, kind, information, size);
    // The plain deletion takes the name away when the last handle closes,
    // which for the engine is at once.
    if (done && kind == FileDispositionInfo &&
        static_cast<const FILE_DISPOSITION_INFO*>(information)->DeleteFile) {
        RecordAt("delete", path);
        journalDeleted = journalDeleted || Key(path).ends_with(L"\\.vantrel-update\\journal.dat");
    }
    return done;
}

// The native calls through which the engine creates, opens, renames and links
// one name relative to a held folder. The engine looks them up with
// GetProcAddress at their first use, so the hook on GetProcAddress hands out
// these counting wrappers instead.
using vantrel::NtCreateFileCall;
using vantrel::NtSetInformationFileCall;
NtCreateFileCall nativeCreate = nullptr;
NtSetInformationFileCall nativeSetInformation = nullptr;

constexpr ULONG kNtOpen = 1;         // FILE_OPEN
constexpr ULONG kNtDirectory = 0x1;  // FILE_DIRECTORY_FILE
constexpr ULONG kRenameClass = vantrel::kFileRenameInformation;
constexpr ULONG kLinkClass = vantrel::kFileLinkInformation;
constexpr NTSTATUS kNotSameDevice = static_cast<NTSTATUS>(0xC00000D4);

// The folder's path and the one name below it. A folder has one name, and
// its handle may be a copy no open recorded.
std::wstring Below(HANDLE folder, const wchar_t* name, std::size_t bytes) {
    return vantrel::FinalPathOf(folder) + L"\\" + std::wstring(name, bytes / sizeof(wchar_t));
}

NTSTATUS NTAPI CountedNtCreateFile(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES object,
                                   PIO_STATUS_BLOCK status, PLARGE_INTEGER size, ULONG attributes,
                                   ULONG share, ULONG disposition, ULONG options, PVOID ea,
                                   ULONG eaLength) {
    const std::wstring path =
        Below(object->RootDirectory, object->ObjectName->Buffer, object->ObjectName->Length);
    constexpr ACCESS_MASK kChanging =
        GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE;
    // Opening an existing folder, or a file to read it, changes nothing.
    const bool file = (options & kNtDirectory) == 0;
    if (disposition != kNtOpen || (file && (access & kChanging) != 0))
        Change("NtCreateFile", path);
    const NTSTATUS result = nativeCreate(handle, access, object, status, size, attributes, share,
                                         disposition, options, ea, eaLength);
    constexpr ULONG_PTR kCreated = 2;       // FILE_CREATED
    constexpr ULONG kNtWriteThrough = 0x2;  // FILE_WRITE_THROUGH
    if (NT_SUCCESS(result) && status->Information == kCreated) {
        if (!file)
            RecordAt("mkdir", path);
        else
            RecordAt("create", path, {IdOf(*handle)},
                     {(options & kNtWriteThrough) != 0 ? "1" : "0"});
    }
    // A handle value is reused once closed: what it stood for before goes.
    if (NT_SUCCESS(result) && (access & kChanging) != 0)
        handles[*handle] = {path};
    else if (NT_SUCCESS(result))
        handles.erase(*handle);
    return result;
}

NTSTATUS NTAPI CountedNtSetInformationFile(HANDLE file, PIO_STATUS_BLOCK status, PVOID information,
                                           ULONG length, ULONG kind) {
    if (kind != kRenameClass && kind != kLinkClass)
        return nativeSetInformation(file, status, information, length, kind);
    const auto* name = static_cast<const FILE_RENAME_INFO*>(information);
    const std::wstring from = PathOf(file);
    const std::wstring to = Below(name->RootDirectory, name->FileName, name->FileNameLength);
    if (kind == kLinkClass) {
        if (noLinks) {
            status->Status = kNotSameDevice;
            return kNotSameDevice;
        }
        Change("NtSetInformationFile link", to);
    } else {
        // A rename makes a name point at the data; unless that data was
        // flushed first, a power cut can leave the new name over zeros.
        if (unflushed.contains(Key(from))) {
            std::fprintf(stderr, "renamed before it was flushed: %s\n",
                         vantrel::WideToUtf8(from).c_str());
            EndWithLog(updatertest::kUnflushedRename);
        }
        Change("NtSetInformationFile rename", from + L" -> " + to);
    }
    const NTSTATUS result = nativeSetInformation(file, status, information, length, kind);
    if (NT_SUCCESS(result) && kind == kLinkClass)
        RecordAt("link", to, {IdOf(file)});
    if (NT_SUCCESS(result) && kind == kRenameClass && !Relative(from).empty() &&
        !Relative(to).empty())
        Record({"rename", IdOf(file), Relative(from), Relative(to),
                name->ReplaceIfExists ? "1" : "0"});
    if (NT_SUCCESS(result) && kind == kLinkClass && unflushed.contains(Key(from)))
        unflushed.insert(Key(to));
    if (NT_SUCCESS(result) && kind == kRenameClass) {
        unflushed.erase(Key(to));
        if (const auto open = handles.find(file); open != handles.end())
            open->second.path = to;
    }
    return result;
}

FARPROC WINAPI CountingGetProcAddress(HMODULE module, LPCSTR name) {
    const NativeSubstitute substitutes[] = {
        {"NtCreateFile", reinterpret_cast<void*>(&CountedNtCreateFile),
         reinterpret_cast<void**>(&nativeCreate)},
        {"NtSetInformationFile", reinterpret_cast<void*>(&CountedNtSetInformationFile),
         reinterpret_cast<void**>(&nativeSetInformation)},
    };
    return SubstituteLookup(
        name, Original<decltype(&GetProcAddress)>(kGetProcAddress)(module, name), substitutes);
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
    {kSetAttributes, "SetFileAttributesW", reinterpret_cast<void*>(&CountedSetAttributes)},
    {kSetInformation, "SetFileInformationByHandle",
     reinterpret_cast<void*>(&CountedSetInformation)},
    {kSetEnd, "SetEndOfFile", reinterpret_cast<void*>(&CountedSetEnd)},
    {kGetProcAddress, "GetProcAddress", reinterpret_cast<void*>(&CountingGetProcAddress)},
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
    {L"kernel32.dll", "SetFileAttributesA"},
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
    std::vector<std::wstring> words(arguments + 1, arguments + count);
    for (const auto& [option, set] :
         {std::pair{L"--no-links", &noLinks}, std::pair{L"--fail-commit-flush", &failCommitFlush}})
        if (!words.empty() && words.front() == option) {
            *set = true;
            words.erase(words.begin());
        }
    const std::wstring mode = words.empty() ? L"" : words.front();
    const bool withManifest = mode == L"install" || mode == L"download";
    if (!(withManifest && words.size() == 7) && !(mode == L"recover" && words.size() == 4)) {
        std::fputs(
            "usage: update-crash-runner [--no-links] [--fail-commit-flush] "
            "install|recover|download ...\n",
            stderr);
        return 2;
    }
    const std::wstring& folder = words[1];
    crashAt = std::stoull(words[withManifest ? 5 : 2]);
    logPath = words[withManifest ? 6 : 3];
    const auto progress = [](const std::wstring& text) {
        changeLog.push_back(updatertest::kProgressLine + vantrel::WideToUtf8(text));
        Record({"progress", vantrel::WideToUtf8(text)});
    };

    std::string failure;
    {
        const vantrel::ReleaseKey key = vantrel::BuiltInReleaseKey(vantrel::kUpdaterSignature);
        const vantrel::UpdateManifest manifest =
            withManifest ? vantrel::ParseUpdateManifest(ReadFileBytes(words[3]),
                                                        ReadFileBytes(words[4]), key)
                         : vantrel::UpdateManifest{};
        const vantrel::ObjectDownloader download =
            [](const std::string& urlPath, const std::wstring& destination, std::uint64_t limit) {
                return vantrel::DownloadUpdateFile(urlPath, destination, limit, nullptr, nullptr);
            };
        RecordWatchedFolder(mode == L"download" ? words[2] : folder);
        InstallHooks();
        try {
            if (mode == L"install")
                vantrel::InstallUpdate(folder, manifest, words[2], key, progress);
            else if (mode == L"download")
                vantrel::DownloadChangedFiles(folder, words[2], manifest, download, progress, true);
            else
                vantrel::RecoverInterruptedUpdate(folder, progress);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        RemoveHooks();
    }
    WriteLog();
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
