#include "common/InstallationLock.h"

#include "common/Error.h"
#include "common/Hex.h"

namespace vantrel {

namespace {

// Long enough to let an abandoned attempt pass, short enough to stay quiet.
constexpr DWORD kRetryMs = 100;

}  // namespace

std::wstring InstallationLockName(const FileIdentity& folder) {
    const std::string volume = EncodeHex(&folder.volume, sizeof folder.volume);
    const std::string id = EncodeHex(folder.id.Identifier, sizeof folder.id.Identifier);
    return L"Global\\VantrelInstallation-" + std::wstring(volume.begin(), volume.end()) + L"-" +
           std::wstring(id.begin(), id.end());
}

InstallationLock LockInstallation(HANDLE folder, const InstallationLockRules& rules) {
    FileIdentity identity;
    if (IdentityOf(folder, identity) != ERROR_SUCCESS)
        throw Error(rules.busy);
    const std::wstring name = InstallationLockName(identity);
    const ULONGLONG end = GetTickCount64() + rules.waitMilliseconds;
    for (;;) {
        UniqueKernelHandle mutex(
            CreateMutexExW(nullptr, name.c_str(), 0, SYNCHRONIZE | MUTEX_MODIFY_STATE));
        const ULONGLONG now = GetTickCount64();
        const DWORD left = now < end ? static_cast<DWORD>(end - now) : 0;
        if (mutex) {
            // An abandoned lock is a run that ended without letting go, a
            // crash say: its journal is recovery's to handle.
            const DWORD wait = WaitForSingleObject(mutex.get(), left);
            if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED)
                return InstallationLock(mutex.release());
            throw Error(rules.busy);
        }
        // A mutex that an elevated run made refuses a standard process even
        // the right to wait: that too is the lock held, until its run ends
        // and the mutex goes with it.
        if (left == 0)
            throw Error(rules.busy);
        Sleep(kRetryMs < left ? kRetryMs : left);
    }
}

}  // namespace vantrel
