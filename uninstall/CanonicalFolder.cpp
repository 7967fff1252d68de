#include "uninstall/CanonicalFolder.h"

#include <windows.h>

#include "common/FileSystemError.h"
#include "common/Paths.h"
#include "common/RelativeFiles.h"
#include "common/UniqueHandle.h"

namespace vantrel {

std::wstring CanonicalFolder(const std::wstring& folder) {
    const std::wstring absolute = AbsoluteNormalFolder(folder);
    for (const std::wstring& existing : FolderAndAncestors(absolute)) {
        const UniqueFile handle(CreateFileW(existing.c_str(), FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                            nullptr));
        if (!handle) {
            const DWORD error = GetLastError();
            if (IsAbsentError(error))
                continue;
            throw FileSystemError("weakly_canonical", error, absolute);
        }
        // Each ancestor is a leading part of the text, so what follows it is
        // the part that does not exist yet.
        std::wstring_view rest = std::wstring_view(absolute).substr(existing.size());
        while (!rest.empty() && (rest.front() == L'\\' || rest.front() == L'/'))
            rest.remove_prefix(1);
        std::wstring canonical;
        if (const DWORD error = FinalPathOf(handle.get(), canonical); error != ERROR_SUCCESS)
            throw FileSystemError("weakly_canonical", error, absolute);
        if (!rest.empty())
            canonical = JoinPath(canonical, rest);
        return NormalFolderText(canonical);
    }
    return NormalFolderText(absolute);
}

}  // namespace vantrel
