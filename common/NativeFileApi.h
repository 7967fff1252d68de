// The native file calls that name an entry relative to a folder handle, as
// the programs look them up in ntdll (mapped into every process) rather than
// import them: the programs' import tables name only the system's known
// libraries. The test suites that watch these calls use the same types.
#pragma once

#include <windows.h>
#include <winternl.h>

namespace vantrel {

using NtCreateFileCall = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                          PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG, ULONG,
                                          ULONG, PVOID, ULONG);
using NtSetInformationFileCall = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
using RtlNtStatusToDosErrorCall = ULONG(NTAPI*)(NTSTATUS);

// The information classes of NtSetInformationFile that name a target through
// a root folder handle; the Win32 FileRenameInfo does the same on Windows,
// but not on every system this runs on.
inline constexpr ULONG kFileRenameInformation = 10;
inline constexpr ULONG kFileLinkInformation = 11;

template <typename Call>
Call NativeCall(const char* name) {
    return reinterpret_cast<Call>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

}  // namespace vantrel
