#include "updater/transaction/AtomicWriteLeftovers.h"

#include <windows.h>

#include <algorithm>

#include "common/FileNames.h"
#include "common/FileSystemError.h"
#include "common/RelativeFiles.h"
#include "common/UniqueHandle.h"
#include "updater/transaction/GuardedFiles.h"
#include "updater/transaction/HeldFolders.h"

namespace vantrel {

namespace {

// The files an update writes into the installation folder by
// WriteUpdateFileAtomically.
constexpr const wchar_t* kAtomicallyWritten[] = {
    kUpdateManifestName.wide, kUpdateSignatureName.wide, kInstallationMarkerName.wide};

}  // namespace

std::vector<std::wstring> AtomicWriteLeftovers(const std::wstring& installationFolder) {
    // Listed through a handle walked to the folder, so the names are those of
    // the folder that was checked.
    UniqueFile folder;
    if (const DWORD error = LookAtFolder(installationFolder, folder); error != ERROR_SUCCESS)
        throw FileSystemError("directory_iterator", error, installationFolder);
    return ListAtomicWriteLeftovers(folder.get(), installationFolder);
}

std::vector<std::wstring> ListAtomicWriteLeftovers(HANDLE listing, const std::wstring& folder) {
    std::vector<FolderEntry> entries;
    if (const DWORD error = ListFolder(listing, entries); error != ERROR_SUCCESS)
        throw FileSystemError("directory_iterator", error, folder);
    std::vector<std::wstring> leftovers;
    for (const FolderEntry& entry : entries)
        if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && IsAtomicWriteLeftover(entry.name))
            leftovers.push_back(entry.name);
    return leftovers;
}

bool IsAtomicWriteLeftover(std::wstring_view name) {
    return std::ranges::any_of(kAtomicallyWritten, [&](const wchar_t* target) {
        return IsAtomicWriteTemporaryOf(name, target);
    });
}

}  // namespace vantrel
