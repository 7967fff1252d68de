#include "common/LocalAppData.h"

#include <windows.h>
#include <shlobj.h>

#include "common/UniqueHandle.h"

namespace vantrel {

std::optional<std::wstring> LocalAppDataFolder() {
    UniqueCoTaskString path;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, path.put())) || !path)
        return std::nullopt;
    return std::wstring(path.get());
}

}  // namespace vantrel
