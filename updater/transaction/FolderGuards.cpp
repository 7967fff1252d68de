#include "updater/transaction/FolderGuards.h"

#include <windows.h>

#include <filesystem>

#include "common/Error.h"
#include "common/FileSystemError.h"
#include "common/Paths.h"
#include "common/RelativeFiles.h"
#include "updater/transaction/GuardRules.h"

namespace vantrel {

namespace {

// The folder must be absolute and not its own root.
void CheckFolderText(const std::wstring& folder) {
    const std::filesystem::path path(folder);
    if (!path.is_absolute() ||
        WithOneSeparatorForm(folder) == WithOneSeparatorForm(path.root_path().wstring()))
        throw Error(kChooseInstallationFolder);
}

// A held folder, or the sentence of why it cannot be held.
HeldFolder HoldWalked(const std::wstring& folder, bool create) {
    CheckFolderText(folder);
    HeldFolder held;
    const DWORD error = WalkToFolder(folder, create, held);
    if (error == ERROR_SUCCESS)
        return held;
    if (create && error != kReparsePointEncountered && error != ERROR_DIRECTORY)
        throw FileSystemError("create_directories", error, folder);
    throw Error(kRegularFoldersOnly);
}

}  // namespace

HeldFolder HoldRegularFolder(const std::wstring& folder) {
    return HoldWalked(folder, false);
}

HeldFolder CreateAndHoldFolder(const std::wstring& folder) {
    return HoldWalked(folder, true);
}

void CheckRegularFolders(const std::wstring& folder) {
    CheckFolderText(folder);
    // A link anywhere above would let the update work on files somewhere else
    // than in the folder that was checked.
    UniqueFile opened;
    if (LookAtFolder(folder, opened) != ERROR_SUCCESS)
        throw Error(kRegularFoldersOnly);
}

}  // namespace vantrel
