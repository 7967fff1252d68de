#include "updater/transaction/WorkFolder.h"

#include <windows.h>

#include <optional>
#include <utility>
#include <vector>

#include "common/Error.h"
#include "common/FileNames.h"
#include "common/FileSystemError.h"
#include "common/Paths.h"
#include "common/RelativeFiles.h"
#include "common/UniqueHandle.h"
#include "updater/transaction/FolderGuards.h"
#include "updater/transaction/GuardRules.h"

namespace vantrel {

namespace {

// Removes the held folder and everything below it, deepest first, each entry
// through the handle of the folder it is in. A link or junction inside is
// removed itself; what it points to is never touched. An entry that cannot go
// (a program runs from it) does not stop the rest: everything else goes, and
// the first failure is thrown at the end.
void RemoveFolderTree(UniqueFile root, const std::wstring& rootPath) {
    std::optional<FileSystemError> firstFailure;
    const auto fail = [&firstFailure](DWORD error, const std::wstring& path) {
        if (!firstFailure)
            firstFailure.emplace("remove_all", error, path);
    };
    struct Listed {
        UniqueFile handle;
        std::wstring path;
    };
    std::vector<Listed> folders;
    std::vector<Listed> pending;
    pending.push_back({std::move(root), rootPath});
    while (!pending.empty()) {
        Listed folder = std::move(pending.back());
        pending.pop_back();
        std::vector<FolderEntry> entries;
        if (const DWORD error = ListFolder(folder.handle.get(), entries); error != ERROR_SUCCESS)
            fail(error, folder.path);
        for (const FolderEntry& entry : entries) {
            const std::wstring path = JoinPath(folder.path, entry.name);
            if ((entry.attributes & kLinkOrFolder) == FILE_ATTRIBUTE_DIRECTORY) {
                Listed below{UniqueFile(), path};
                const DWORD error = OpenEntry(
                    folder.handle.get(), entry.name,
                    {kHeldFolderAccess | DELETE, FILE_SHARE_READ, FILE_OPEN, FILE_DIRECTORY_FILE},
                    below.handle);
                if (error == ERROR_SUCCESS)
                    pending.push_back(std::move(below));
                else
                    fail(error, path);
                continue;
            }
            DWORD error = DeleteEntry(folder.handle.get(), entry.name);
            // Wine follows a link to a folder even when asked for the link
            // itself, so such a link cannot be deleted through a handle there.
            // The held folder's own listing says the name is a link, and no
            // folder on its path can be renamed or replaced while held: the
            // link alone is removed by its path, which reaches nothing else.
            if (error == kReparsePointEncountered &&
                (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
                error = ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                             ? RemoveDirectoryW(path.c_str())
                             : DeleteFileW(path.c_str()))
                            ? ERROR_SUCCESS
                            : GetLastError();
            if (error != ERROR_SUCCESS)
                fail(error, path);
        }
        folders.push_back(std::move(folder));
    }
    // A folder was listed before every folder below it; each goes when its
    // last handle closes, so the deepest are closed first.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        if (const DWORD error = DeleteOpenEntry(folder->handle.get()); error != ERROR_SUCCESS)
            fail(error, folder->path);
        folder->handle.reset();
    }
    if (firstFailure)
        throw *firstFailure;
}

}  // namespace

std::wstring UpdateWorkFolder(const std::wstring& installationFolder) {
    return JoinPath(installationFolder, kUpdateWorkFolderName.wide);
}

void RemoveUpdateWorkFolder(const std::wstring& installationFolder) {
    // Opened for its deletion (held folders are not) from the installation
    // folder it is in, which stays held until the work folder is gone.
    const HeldFolder installation = HoldRegularFolder(installationFolder);
    RemoveFolderEntry(installation.Handle(), kUpdateWorkFolderName.wide,
                      UpdateWorkFolder(installationFolder));
}

void RemoveFolderEntry(HANDLE folder, std::wstring_view name, const std::wstring& path) {
    UniqueFile opened;
    const DWORD error = OpenEntry(
        folder, name, {kHeldFolderAccess | DELETE, FILE_SHARE_READ, FILE_OPEN, FILE_DIRECTORY_FILE},
        opened);
    if (error == kReparsePointEncountered || error == ERROR_DIRECTORY)
        throw Error(kRegularFoldersOnly);
    if (error != ERROR_SUCCESS)
        throw FileSystemError("remove_all", error, path);
    RemoveFolderTree(std::move(opened), path);
}

void RemoveUpdateLeftovers(const std::wstring& installationFolder) noexcept {
    try {
        if (PathExists(UpdateWorkFolder(installationFolder)))
            RemoveUpdateWorkFolder(installationFolder);
    } catch (...) {
        // A program still holds an entry, or the folder is no regular folder
        // and is left alone: either way nothing here is needed any more.
    }
}

}  // namespace vantrel
