#include "common/WriteProbe.h"

#include <windows.h>

#include <atomic>

#include "common/Paths.h"
#include "common/UniqueHandle.h"

namespace vantrel {

namespace {

std::atomic<WriteProbeFunction> testProbe{nullptr};

}  // namespace

bool CanWriteWithoutElevation(const std::wstring& folder) {
    if (const WriteProbeFunction probe = testProbe.load())
        return probe(folder);
    const std::wstring name = L".vantrel-write-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount64());
    // Delete-on-close: the probe leaves nothing behind, even if this process dies.
    const UniqueFile file(
        CreateFileW(JoinPath(folder, name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    return static_cast<bool>(file);
}

void SetWriteProbeForTesting(WriteProbeFunction probe) {
    testProbe.store(probe);
}

}  // namespace vantrel
