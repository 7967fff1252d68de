// One program at a time changes an installation. The updater, the installer
// writing into an existing installation and the uninstaller all take the same
// lock before they look at the folder: an update's recovery must never run
// while another update replaces files, and a removal must never run in the
// middle of an update.
#pragma once

#include <windows.h>

#include <string>

#include "common/RelativeFiles.h"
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

// The lock's name: a mutex in the global namespace, so that runs in other
// sessions (another user switched in, a remote desktop) meet it too, named
// after the folder's identity (its volume's serial number and its file id),
// so that every spelling of the folder, a short (8.3) name or a drive alias,
// names one lock.
std::wstring InstallationLockName(const FileIdentity& folder);

// What a program says when another one still has the lock, and how long it
// waits for it first.
struct InstallationLockRules {
    DWORD waitMilliseconds;
    const char* busy;
};

// Waits for the lock of the held folder; when another program still has it
// after the wait, throws Error(rules.busy).
InstallationLock LockInstallation(HANDLE folder, const InstallationLockRules& rules);

}  // namespace vantrel
