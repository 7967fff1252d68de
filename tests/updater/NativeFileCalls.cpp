#include "tests/updater/NativeFileCalls.h"

#include <gtest/gtest.h>
#include <winternl.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "common/RelativeFiles.h"
#include "tests/support/ImportHook.h"

namespace updatertest {

namespace {

using NtCreateFileCall = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                          PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG, ULONG,
                                          ULONG, PVOID, ULONG);
using NtSetInformationFileCall = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);

constexpr ULONG kRenameClass = 10;
constexpr ULONG kLinkClass = 11;
// STATUS_UNSUCCESSFUL carries the refusal; the error set beside it is what
// the engine's conversion of the status cannot give back exactly.
constexpr NTSTATUS kRefused = static_cast<NTSTATUS>(0xC0000001);

NtCreateFileCall nativeCreate = nullptr;
NtSetInformationFileCall nativeSetInformation = nullptr;
NativeFileWatcher watcher;
std::unique_ptr<vantreltest::ImportHook> lookupHook;

DWORD Watch(NativeFileCall::Kind kind, HANDLE folder, const wchar_t* name, std::size_t bytes) {
    if (!watcher)
        return ERROR_SUCCESS;
    return watcher(
        {kind, vantrel::FinalPathOf(folder), std::wstring(name, bytes / sizeof(wchar_t))});
}

NTSTATUS NTAPI WatchedCreate(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES object,
                             PIO_STATUS_BLOCK status, PLARGE_INTEGER size, ULONG attributes,
                             ULONG share, ULONG disposition, ULONG options, PVOID ea,
                             ULONG eaLength) {
    if (object->RootDirectory &&
        Watch(NativeFileCall::Kind::kCreate, object->RootDirectory, object->ObjectName->Buffer,
              object->ObjectName->Length) != ERROR_SUCCESS)
        return kRefused;
    return nativeCreate(handle, access, object, status, size, attributes, share, disposition,
                        options, ea, eaLength);
}

NTSTATUS NTAPI WatchedSetInformation(HANDLE file, PIO_STATUS_BLOCK status, PVOID information,
                                     ULONG length, ULONG kind) {
    if (kind == kRenameClass || kind == kLinkClass) {
        const auto* name = static_cast<const FILE_RENAME_INFO*>(information);
        if (Watch(
                kind == kRenameClass ? NativeFileCall::Kind::kRename : NativeFileCall::Kind::kLink,
                name->RootDirectory, name->FileName, name->FileNameLength) != ERROR_SUCCESS)
            return kRefused;
    }
    return nativeSetInformation(file, status, information, length, kind);
}

FARPROC WINAPI WatchingLookup(HMODULE module, LPCSTR name) {
    const FARPROC found = lookupHook->Original<decltype(&GetProcAddress)>()(module, name);
    if (found == nullptr || reinterpret_cast<std::uintptr_t>(name) <= 0xFFFF)
        return found;
    const std::string_view function(name);
    if (function == "NtCreateFile") {
        nativeCreate = reinterpret_cast<NtCreateFileCall>(reinterpret_cast<void*>(found));
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&WatchedCreate));
    }
    if (function == "NtSetInformationFile") {
        nativeSetInformation =
            reinterpret_cast<NtSetInformationFileCall>(reinterpret_cast<void*>(found));
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&WatchedSetInformation));
    }
    return found;
}

// Installed before the first test, so before the engine's first lookup.
class LookupHookEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        lookupHook = std::make_unique<vantreltest::ImportHook>(
            L"kernel32.dll", "GetProcAddress", reinterpret_cast<void*>(&WatchingLookup));
    }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new LookupHookEnvironment);

}  // namespace

WatchNativeFileCalls::WatchNativeFileCalls(NativeFileWatcher watch) {
    watcher = std::move(watch);
}

WatchNativeFileCalls::~WatchNativeFileCalls() {
    watcher = nullptr;
}

}  // namespace updatertest
