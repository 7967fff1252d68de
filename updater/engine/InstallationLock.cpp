#include "updater/engine/InstallationLock.h"

#include "common/Digest.h"
#include "common/Error.h"
#include "common/Hex.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "updater/engine/UpdaterMessages.h"

namespace vantrel {

namespace {

constexpr char kAnotherRun[] =
    "Another Vantrel updater is working on this folder. Wait until it has finished, then try "
    "again.";
// Long enough for a check that was just clicked to end, short enough that a
// second window does not seem to hang.
constexpr DWORD kWaitMs = 5000;
constexpr DWORD kRetryMs = 100;

}  // namespace

std::wstring InstallationLockName(const std::wstring& folder) {
    const std::wstring normal = LongNormalFolder(folder);
    std::wstring capitals(normal.size(), L'\0');
    if (!normal.empty() &&
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, normal.c_str(),
                      static_cast<int>(normal.size()), capitals.data(),
                      static_cast<int>(capitals.size()), nullptr, nullptr, 0) == 0)
        throw Error(kUnexpectedFailureMessage);
    const std::string text = WideToUtf8(capitals);
    const Sha256 digest = Sha256Bytes(text.data(), text.size(), kUpdaterDigest);
    return L"Local\\VantrelUpdate-" +
           Utf8ToWide(EncodeHex(digest.data(), digest.size()), kUpdaterText);
}

InstallationLock LockInstallationFolder(const std::wstring& folder) {
    const std::wstring name = InstallationLockName(folder);
    const ULONGLONG end = GetTickCount64() + kWaitMs;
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
            throw Error(kAnotherRun);
        }
        // A mutex that an elevated run made refuses a standard process even
        // the right to wait: that too is the lock held, until its run ends
        // and the mutex goes with it.
        if (left == 0)
            throw Error(kAnotherRun);
        Sleep(kRetryMs < left ? kRetryMs : left);
    }
}

}  // namespace vantrel
