// One update run of an installation folder at a time. Each run starts with
// recovery, so a second run that found the first one's live journal would
// restore files while the first replaces them; the lock keeps the second
// away from the folder altogether.
#pragma once

#include <windows.h>

#include <string>

#include "common/UniqueHandle.h"

namespace vantrel {

struct OwnedMutexTraits {
    using Type = HANDLE;
    static Type Empty() { return nullptr; }
    static void Close(Type h) {
        ReleaseMutex(h);
        CloseHandle(h);
    }
};
// Released by the thread that took it, when it goes.
using InstallationLock = UniqueHandle<OwnedMutexTraits>;

// The name of the folder's lock: a mutex in the session's namespace, which
// an elevated and a standard process of one user share, named after a digest
// of the folder's long normal form in capitals, since the file system
// compares names without regard to case and a short (8.3) spelling names the
// same folder.
std::wstring InstallationLockName(const std::wstring& folder);

// Waits a few seconds for the lock of the folder; when another run still has
// it, throws Error with the sentence that says so.
InstallationLock LockInstallationFolder(const std::wstring& folder);

}  // namespace vantrel
