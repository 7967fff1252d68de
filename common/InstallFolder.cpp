#include "common/InstallFolder.h"

#include <windows.h>

#include <filesystem>
#include <vector>

#include "BuildSettings.h"
#include "common/Error.h"
#include "common/FileContents.h"
#include "common/FolderSecurity.h"
#include "common/Paths.h"
#include "common/ReleaseManifest.h"
#include "common/UniqueHandle.h"

namespace vantrel {

namespace {

namespace fs = std::filesystem;

// Evidence never fails a check: a file that is missing, unreadable or a folder
// reads as empty. Only the first `limit` bytes can matter to the caller, so a
// huge file costs no more than that.
std::string ReadEvidence(const std::wstring& path, std::size_t limit) {
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return {};
    BoundedRead read = ReadWholeFile(file.get(), limit);
    return read.end == ReadEnd::kReadFailed ? std::string() : std::move(read.bytes);
}

// A 5.2 installation caught half-way through an update keeps its own main
// program in the update's backup folder.
bool IsInterruptedLegacyUpdate(const std::wstring& folder) {
    const std::wstring work = JoinPath(folder, kUpdateWorkFolderName.wide);
    const std::string header = std::string(kJournalHeaderLine) + "\n";
    return ReadEvidence(JoinPath(work, kJournalName.wide), header.size()) == header &&
           IsLegacyAppVersion(
               JoinPath(JoinPath(work, kBackupFolderName.wide), kMainProgramName.wide));
}

// The release manifest names this edition under a version that is not one of
// the legacy releases (those carry no edition line at all). Only its first
// lines matter, and no manifest is larger than its limit: a bigger file in a
// folder we do not own is read no further.
bool ReleaseNamesThisEdition(const std::wstring& folder) {
    const std::string release =
        ReadEvidence(JoinPath(folder, kReleaseManifestName.wide), kMaxReleaseManifestSize);
    const std::vector<std::string_view> lines = SplitManifestLines(release);
    const std::optional<ReleaseHeader> header = ReadReleaseHeader(lines);
    if (!header || header->version.empty() || header->firstEntry != 3 ||
        header->edition != settings::kEdition)
        return false;
    // A cut-off file is no evidence: the edition line ends with its line feed.
    return lines[2].data() + lines[2].size() < release.data() + release.size();
}

}  // namespace

FileVersion ReadFileVersion(const std::wstring& program) {
    FileVersion version;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
    if (size == 0)
        return version;
    std::vector<BYTE> buffer(size);
    if (!GetFileVersionInfoW(program.c_str(), 0, size, buffer.data()))
        return version;
    version.state = FileVersion::State::kInvalid;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(buffer.data(), L"\\", &value, &length) || value == nullptr ||
        length < sizeof(VS_FIXEDFILEINFO))
        return version;
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(value);
    if (info->dwSignature != VS_FFI_SIGNATURE)
        return version;
    version.state = FileVersion::State::kValid;
    version.major = HIWORD(info->dwFileVersionMS);
    version.minor = LOWORD(info->dwFileVersionMS);
    return version;
}

bool IsLegacyAppVersion(const std::wstring& program) {
    const FileVersion version = ReadFileVersion(program);
    return version.state == FileVersion::State::kValid && version.major == 5 &&
           version.minor >= 31 && version.minor <= 55;
}

std::string ReadInstallationMarker(const std::wstring& folder) {
    // One byte more than the longest marker tells "longer" apart from "equal".
    return ReadEvidence(JoinPath(folder, kInstallationMarkerName.wide),
                        kLegacyInstallationMarker.size() + 1);
}

bool HasLegacyEditionEvidence(const std::wstring& folder) {
    return IsInterruptedLegacyUpdate(folder) || ReleaseNamesThisEdition(folder);
}

bool HasInstallationMarker(const std::wstring& folder) {
    return ReadInstallationMarker(folder) == kInstallationMarker;
}

void CheckInstallationFolder(const std::wstring& folder, const InstallFolderMessages& messages) {
    const fs::path path(folder);
    if (!path.is_absolute() || path.lexically_normal() == path.root_path())
        throw Error(messages.driveRoot);
    if (IsSystemFolder(folder))
        throw Error(messages.systemFolder);

    // A link anywhere above would let the files land somewhere else than the
    // folder the user chose, including ancestors that are still to be created.
    for (const std::wstring& each : FolderAndAncestors(folder)) {
        const DWORD attributes = GetFileAttributesW(each.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            throw Error(messages.folderLink);
    }

    const std::string marker = ReadInstallationMarker(folder);
    if (marker.empty() && !PathExists(JoinPath(folder, kMainProgramName.wide)))
        return;
    if (marker == kInstallationMarker)
        return;
    // The legacy marker is shared by every edition; only more evidence tells.
    if (marker == kLegacyInstallationMarker && HasLegacyEditionEvidence(folder))
        return;
    throw Error(messages.otherEdition);
}

}  // namespace vantrel
