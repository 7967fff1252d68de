#include "common/InstallFolder.h"

#include <windows.h>

#include <algorithm>
#include <filesystem>

#include "BuildSettings.h"
#include "common/Error.h"
#include "common/FileStatus.h"
#include "common/FileSystemError.h"
#include "common/ReleaseManifest.h"
#include "common/UniqueHandle.h"

namespace vantrel {

namespace {

namespace fs = std::filesystem;

constexpr char kDriveRootMessage[] = "Choose a complete application folder, not a drive root.";
constexpr char kFolderLinkMessage[] = "Choose a regular installation path without folder links.";
constexpr char kOtherEditionMessage[] =
    "This folder belongs to another Vantrel edition. Choose a separate folder for this app.";

constexpr wchar_t kJournalFile[] = L".vantrel-update/journal.dat";
constexpr wchar_t kBackupMainProgram[] = L".vantrel-update/backup/Vantrel Tessivo.exe";
constexpr std::string_view kJournalHeader = "VANTREL-TRANSACTION-1\n";

std::wstring Join(const std::wstring& folder, const wchar_t* name) {
    return (fs::path(folder) / name).wstring();
}

// Evidence never fails a check: a file that is missing, unreadable or a folder
// reads as empty. Only the first `limit` bytes can matter to the caller, so a
// huge file costs no more than that.
std::string ReadEvidence(const std::wstring& path, std::size_t limit) {
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return {};
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < limit) {
        const DWORD wanted =
            static_cast<DWORD>(std::min<std::size_t>(sizeof buffer, limit - bytes.size()));
        DWORD read = 0;
        if (!ReadFile(file.get(), buffer, wanted, &read, nullptr))
            return {};
        if (read == 0)
            break;
        bytes.append(buffer, read);
    }
    return bytes;
}

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string ReadMarker(const std::wstring& folder) {
    // One byte more than the longest marker tells "longer" apart from "equal".
    return ReadEvidence(Join(folder, kInstallationMarkerName),
                        kLegacyInstallationMarker.size() + 1);
}

// A 5.2 installation caught half-way through an update keeps its own main
// program in the update's backup folder.
bool IsInterruptedLegacyUpdate(const std::wstring& folder) {
    return ReadEvidence(Join(folder, kJournalFile), kJournalHeader.size()) == kJournalHeader &&
           IsLegacyAppVersion(Join(folder, kBackupMainProgram));
}

// The release manifest names this edition under a version that is not one of
// the legacy releases (those carry no edition line at all). Only its first
// lines matter, and no manifest is larger than its limit: a bigger file in a
// folder we do not own is read no further.
bool ReleaseNamesThisEdition(const std::wstring& folder) {
    const std::string release =
        ReadEvidence(Join(folder, L"vantrel-release.dat"), kMaxReleaseManifestSize);
    const std::string prefix = std::string(kReleaseHeaderLine) + "\n" + kVersionLinePrefix;
    const std::string editionLine = std::string(kEditionLinePrefix) + settings::kEdition + "\n";
    if (!std::string_view(release).starts_with(prefix))
        return false;
    const std::size_t lineEnd = release.find('\n', prefix.size());
    if (lineEnd == std::string::npos)
        return false;
    const std::string_view version =
        std::string_view(release).substr(prefix.size(), lineEnd - prefix.size());
    return !version.empty() && !IsLegacyReleaseVersion(version) &&
           std::string_view(release).substr(lineEnd + 1).starts_with(editionLine);
}

}  // namespace

std::wstring NormalFolderText(const std::wstring& folder) {
    const fs::path normal = fs::path(folder).lexically_normal();
    std::wstring text = normal.wstring();
    if (text.size() > normal.root_path().wstring().size() &&
        (text.back() == L'\\' || text.back() == L'/'))
        text.pop_back();
    return text;
}

std::vector<std::wstring> FolderAndAncestors(const std::wstring& folder) {
    std::vector<std::wstring> chain;
    for (fs::path path(folder);; path = path.parent_path()) {
        chain.push_back(path.wstring());
        // A relative path has no root to stop at; its parent eventually stops changing.
        if (path == path.root_path() || path.parent_path() == path)
            break;
    }
    return chain;
}

void CreateFolderTree(const std::wstring& folder) {
    // Walk up to the nearest existing path, then create the missing ones below
    // it, outermost first; roots and shares are never created.
    std::vector<std::wstring> missing;
    for (const std::wstring& each : FolderAndAncestors(folder)) {
        if (PathExists(each))
            break;
        missing.push_back(each);
    }
    if (missing.empty()) {
        if (!IsFolder(folder))
            throw FileSystemError("create_directories", ERROR_ALREADY_EXISTS, folder);
        return;
    }
    for (auto each = missing.rbegin(); each != missing.rend(); ++each) {
        if (CreateDirectoryW(each->c_str(), nullptr))
            continue;
        const DWORD error = GetLastError();
        // Someone else may create the same folder at the same moment.
        if (error == ERROR_ALREADY_EXISTS && IsFolder(*each))
            continue;
        throw FileSystemError("create_directories", error, folder);
    }
}

bool IsLegacyAppVersion(const std::wstring& program) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
    if (size == 0)
        return false;
    std::vector<BYTE> buffer(size);
    if (!GetFileVersionInfoW(program.c_str(), 0, size, buffer.data()))
        return false;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(buffer.data(), L"\\", &value, &length) || value == nullptr)
        return false;
    if (length < sizeof(VS_FIXEDFILEINFO))
        return false;
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(value);
    const unsigned major = HIWORD(info->dwFileVersionMS);
    const unsigned minor = LOWORD(info->dwFileVersionMS);
    return info->dwSignature == 0xFEEF04BD && major == 5 && minor >= 31 && minor <= 55;
}

bool HasInstallationMarker(const std::wstring& folder) {
    return ReadMarker(folder) == kInstallationMarker;
}

void CheckInstallationFolder(const std::wstring& folder) {
    const fs::path path(folder);
    if (!path.is_absolute() || path.lexically_normal() == path.root_path())
        throw Error(kDriveRootMessage);

    // A link anywhere above would let the files land somewhere else than the
    // folder the user chose, including ancestors that are still to be created.
    for (const std::wstring& each : FolderAndAncestors(folder)) {
        const DWORD attributes = GetFileAttributesW(each.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            throw Error(kFolderLinkMessage);
    }

    const std::string marker = ReadMarker(folder);
    if (marker.empty() && !PathExists(Join(folder, kMainProgramFile)))
        return;
    if (marker == kInstallationMarker)
        return;
    // The legacy marker is shared by every edition; only more evidence tells.
    if (marker == kLegacyInstallationMarker &&
        (IsInterruptedLegacyUpdate(folder) || ReleaseNamesThisEdition(folder)))
        return;
    throw Error(kOtherEditionMessage);
}

}  // namespace vantrel
