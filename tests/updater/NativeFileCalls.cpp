/*
 * Puts wrappers between the updater and its file calls, so that a test can see, refuse or follow
 * the ones it watches. A gtest environment hooks GetProcAddress, and WatchingLookup answers a
 * request for either native call with a wrapper while storing the system's address for it. A
 * caller may keep a wrapper after the test that watched it, so the wrappers pass straight through
 * while no watcher is set. A WatchNativeFileCalls object fills the shared watcher and follower,
 * and hooks the deletion call for its own lifetime.
 */
#include "tests/updater/NativeFileCalls.h"

#include <gtest/gtest.h>
#include <winternl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/NativeFileApi.h"
#include "common/RelativeFiles.h"
#include "tests/support/ImportHook.h"
#include "tests/updater/NativeLookup.h"

namespace updatertest {

namespace {

using vantrel::NtCreateFileCall;
using vantrel::NtSetInformationFileCall;

constexpr ULONG kRenameClass = vantrel::kFileRenameInformation;
constexpr ULONG kLinkClass = vantrel::kFileLinkInformation;
// STATUS_UNSUCCESSFUL carries the refusal; the error set beside it is what
// the engine's conversion of the status cannot give back exactly.
constexpr NTSTATUS kRefused = static_cast<NTSTATUS>(0xC0000001);

// Null until WatchingLookup first meets the name. Only that lookup hands out the wrapper, and it
// fills this pointer before it returns.
NtCreateFileCall nativeCreate = nullptr;
NtSetInformationFileCall nativeSetInformation = nullptr;
NativeFileWatcher watcher;
std::unique_ptr<vantreltest::ImportHook> lookupHook;

NativeFileFollower follower;
vantreltest::ImportHook* deletionHook = nullptr;

NativeFileCall CallOf(NativeFileCall::Kind kind, HANDLE folder, const wchar_t* name,
                      std::size_t bytes, HANDLE source) {
    // The callers give the name's length in bytes, and the name need not end in a null: 24 bytes
    // make a string of 12 characters.
    return {kind, vantrel::FinalPathOf(folder), std::wstring(name, bytes / sizeof(wchar_t)),
            source ? vantrel::FinalPathOf(source) : std::wstring(), 0};
}

void Follow(const NativeFileCall& call, bool succeeded) {
    if (follower)
        follower(call, succeeded);
}

// FileDispositionInfo and FileDispositionInfoEx.
constexpr auto kDispositionEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

BOOL WINAPI WatchedDeletion(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information,
                            DWORD size) {
    const auto original = deletionHook->Original<decltype(&SetFileInformationByHandle)>();
    if ((kind != FileDispositionInfo && kind != kDispositionEx) || !watcher)
        return original(file, kind, information, size);
    const std::wstring path = vantrel::FinalPathOf(file);
    // Without a backslash rfind gives npos, which the minimum turns into the length, so folder and
    // name are then both the whole path. "C:\a\b.txt" splits at 4 into "C:\a" and "b.txt".
    const std::size_t slash = std::min(path.rfind(L'\\'), path.size());
    const NativeFileCall call{NativeFileCall::Kind::kDelete, path.substr(0, slash),
                              slash < path.size() ? path.substr(slash + 1) : path, path, 0};
    if (const DWORD error = watcher(call); error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    const BOOL done = original(file, kind, information, size);
    Follow(call, done != FALSE);
    return done;
}

NTSTATUS NTAPI WatchedCreate(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES object,
                             PIO_STATUS_BLOCK status, PLARGE_INTEGER size, ULONG attributes,
                             ULONG share, ULONG disposition, ULONG options, PVOID ea,
                             ULONG eaLength) {
    // Only a name relative to a folder handle is watched, because CallOf needs that handle to find
    // the folder's path.
    if (!object->RootDirectory || !watcher)
        return nativeCreate(handle, access, object, status, size, attributes, share, disposition,
                            options, ea, eaLength);
    NativeFileCall call = CallOf(NativeFileCall::Kind::kCreate, object->RootDirectory,
                                 object->ObjectName->Buffer, object->ObjectName->Length, nullptr);
    call.access = access;
    if (watcher(call) != ERROR_SUCCESS)
        return kRefused;
    const NTSTATUS result = nativeCreate(handle, access, object, status, size, attributes, share,
                                         disposition, options, ea, eaLength);
    Follow(call, NT_SUCCESS(result));
    return result;
}

NTSTATUS NTAPI WatchedSetInformation(HANDLE file, PIO_STATUS_BLOCK status, PVOID information,
                                     ULONG length, ULONG kind) {
    if ((kind != kRenameClass && kind != kLinkClass) || !watcher)
        return nativeSetInformation(file, status, information, length, kind);
    // The rename and link structures hold the folder handle, name length and name in the same
    // places, so one cast reads both. The file handle is the existing file, which becomes the
    // call's source.
    const auto* name = static_cast<const FILE_RENAME_INFO*>(information);
    const NativeFileCall call =
        CallOf(kind == kRenameClass ? NativeFileCall::Kind::kRename : NativeFileCall::Kind::kLink,
               name->RootDirectory, name->FileName, name->FileNameLength, file);
    if (watcher(call) != ERROR_SUCCESS)
        return kRefused;
    const NTSTATUS result = nativeSetInformation(file, status, information, length, kind);
    Follow(call, NT_SUCCESS(result));
    return result;
}

FARPROC WINAPI WatchingLookup(HMODULE module, LPCSTR name) {
    const NativeSubstitute substitutes[] = {
        {"NtCreateFile", reinterpret_cast<void*>(&WatchedCreate),
         reinterpret_cast<void**>(&nativeCreate)},
        {"NtSetInformationFile", reinterpret_cast<void*>(&WatchedSetInformation),
         reinterpret_cast<void**>(&nativeSetInformation)},
    };
    // The system's own lookup runs first, so a name it does not find stays null and gets no
    // wrapper.
    return SubstituteLookup(name, lookupHook->Original<decltype(&GetProcAddress)>()(module, name),
                            substitutes);
}

// Installed before the first test, so before the engine's first lookup.
class LookupHookEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        lookupHook = std::make_unique<vantreltest::ImportHook>(
            L"kernel32.dll", "GetProcAddress", reinterpret_cast<void*>(&WatchingLookup));
    }
};

// Registered while globals are initialised, since gtest wants its environments before
// RUN_ALL_TESTS. It then owns and deletes the object; the variable is there only to make the call
// happen.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new LookupHookEnvironment);

}  // namespace

WatchNativeFileCalls::WatchNativeFileCalls(NativeFileWatcher watch, NativeFileFollower follow)
    : deletions_(
          std::make_unique<vantreltest::ImportHook>(L"kernel32.dll", "SetFileInformationByHandle",
                                                    reinterpret_cast<void*>(&WatchedDeletion))) {
    deletionHook = deletions_.get();
    watcher = std::move(watch);
    follower = std::move(follow);
}

WatchNativeFileCalls::~WatchNativeFileCalls() {
    // The watcher goes first, so a deletion that still comes through the hook is passed on
    // unwatched. deletionHook is cleared after the hook is gone, because WatchedDeletion fetches
    // the original through it.
    watcher = nullptr;
    follower = nullptr;
    deletions_.reset();
    deletionHook = nullptr;
}

}  // namespace updatertest
