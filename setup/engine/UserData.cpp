#include "setup/engine/UserData.h"

#include <windows.h>

#include <fstream>
#include <vector>

#include "common/AtomicWrite.h"
#include "common/Error.h"
#include "common/FileNames.h"
#include "common/FileSystemError.h"
#include "common/InstallFolder.h"
#include "common/LocalAppData.h"
#include "common/Paths.h"
#include "common/Registration.h"
#include "common/Text.h"
#include "common/UniqueHandle.h"
#include "setup/InstallerMessages.h"

namespace vantrel {

namespace {

constexpr wchar_t kSizeChart[] = L"size-chart.csv";
constexpr const wchar_t* kSavedItems[] = {
    kSizeChart,
    L"size-charts",
    L"selected-size-chart.txt",
    L"sizing-mode.txt",
    L"selected-cutting-template.txt",
    L"cutting-profiles",
    L"cutting-templates",
    L"cutting-frames",
    L"mockup-style.txt",
    L"mockup-styles.txt",
    L"nesting-settings.txt",
    L"latest-nesting.txt",
    L"latest-external-job.txt",
    L"center-mark.txt",
};
constexpr wchar_t kMigrationMarker[] = L"data-migration-v650.txt";
constexpr wchar_t kLegacyDataNote[] = L"legacy-data-root.txt";
constexpr wchar_t kLegacyBatchFile[] = L"latest-batch.csv";

enum class Kind { kAbsent, kFile, kFolder, kOther };

// Absence is an answer, other failures are errors.
Kind StatusOf(const std::wstring& path, const char* operation) {
    DWORD error = 0;
    DWORD attributes = 0;
    const PathState state = PathStatus(path, error, attributes);
    if (state == PathState::kAbsent)
        return Kind::kAbsent;
    if (state == PathState::kFailed)
        throw FileSystemError(operation, error, path);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return Kind::kFolder;
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return Kind::kOther;
    return Kind::kFile;
}

// The folder of the registered installation, when it still carries this
// edition's marker; the new folder otherwise.
std::wstring PreviousFolder(const std::wstring& folder) {
    const std::optional<std::wstring> location = ReadRegisteredLocation(kRegistrationKey);
    if (!location || location->empty() || !HasInstallationMarker(*location))
        return folder;
    return *location;
}

void WriteMigrationMarker(const std::wstring& path) {
    // Text mode turns the line feed into CR LF: 29 bytes on disk.
    std::ofstream marker(path.c_str(), std::ios::out | std::ios::trunc);
    if (marker)
        marker << "Vantrel per-user data v6.50\n";
    marker.close();
    if (!marker)
        throw Error("Cannot initialise saved app data.");
}

}  // namespace

std::wstring UserDataFolder() {
    const std::optional<std::wstring> path = LocalAppDataFolder();
    if (!path)
        throw Error("Cannot locate Windows data folder.");
    return JoinPath(JoinPath(*path, kProductFolderName.wide), L"Data");
}

void CopySavedItem(const std::wstring& source, const std::wstring& destination) {
    const DWORD sourceAttributes = GetFileAttributesW(source.c_str());
    if (sourceAttributes == INVALID_FILE_ATTRIBUTES)
        return;
    if (PathExists(destination))
        return;
    if (sourceAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return;

    const Kind kind = StatusOf(source, "status");
    if (kind == Kind::kFile) {
        CreateFolderTree(ParentFolder(destination));
        if (!CopyFileExW(source.c_str(), destination.c_str(), nullptr, nullptr, nullptr,
                         COPY_FILE_FAIL_IF_EXISTS))
            throw Error("Cannot migrate saved app data.");
        return;
    }
    if (kind != Kind::kFolder)
        return;

    CreateFolderTree(destination);
    WIN32_FIND_DATAW entry{};
    UniqueFind find(FindFirstFileW(JoinPath(source, L"*").c_str(), &entry));
    if (!find)
        throw FileSystemError("directory_iterator::directory_iterator", GetLastError(), source);
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..")
            CopySavedItem(JoinPath(source, name), JoinPath(destination, name));
    } while (FindNextFileW(find.get(), &entry));
    const DWORD error = GetLastError();
    if (error != ERROR_NO_MORE_FILES)
        throw FileSystemError("directory_iterator::operator++", error, source);
}

void MigrateSavedData(const std::wstring& previousFolder, const std::wstring& dataFolder) {
    for (const wchar_t* item : kSavedItems)
        CopySavedItem(JoinPath(previousFolder, item), JoinPath(dataFolder, item));
    WriteMigrationMarker(JoinPath(dataFolder, kMigrationMarker));
}

void PrepareUserData(const std::wstring& folder) {
    const std::wstring previous = PreviousFolder(folder);
    const std::wstring dataFolder = UserDataFolder();
    CreateFolderTree(dataFolder);

    if (!PathExists(JoinPath(dataFolder, kMigrationMarker)))
        MigrateSavedData(previous, dataFolder);

    // Every installation restores a deleted chart from the previous folder.
    if (StatusOf(JoinPath(dataFolder, kSizeChart), "status") != Kind::kFile)
        CopySavedItem(JoinPath(previous, kSizeChart), JoinPath(dataFolder, kSizeChart));

    const std::wstring note = JoinPath(dataFolder, kLegacyDataNote);
    if (StatusOf(JoinPath(previous, kLegacyBatchFile), "status") == Kind::kFile &&
        !PathExists(note)) {
        const std::string text = WideToUtf8(previous);
        WriteFileAtomically(note, text.data(), text.size(), kInstallerWrite);
    }
}

}  // namespace vantrel
