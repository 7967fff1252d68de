#include "common/Paths.h"

#include <filesystem>

#include "common/FileSystemError.h"
#include "common/UniqueHandle.h"

namespace vantrel {

namespace {

namespace fs = std::filesystem;

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::wstring JoinPath(std::wstring_view folder, std::wstring_view name) {
    std::wstring path(folder);
    if (!path.empty() && !IsSeparator(path.back()))
        path.push_back(L'\\');
    path.append(name);
    return path;
}

std::wstring WithOneSeparatorForm(std::wstring_view path) {
    std::wstring unified;
    for (wchar_t c : path) {
        const bool separator = IsSeparator(c);
        if (separator && !unified.empty() && unified.back() == L'\\')
            continue;
        unified.push_back(separator ? L'\\' : c);
    }
    return unified;
}

std::wstring ParentFolder(const std::wstring& path) {
    return fs::path(path).parent_path().wstring();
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

bool IsAbsentError(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_NETPATH:
        case ERROR_NETNAME_DELETED:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_DIRECTORY:
            return true;
        default:
            return false;
    }
}

PathState PathStatus(const std::wstring& path, DWORD& error) {
    DWORD attributes = 0;
    return PathStatus(path, error, attributes);
}

PathState PathStatus(const std::wstring& path, DWORD& error, DWORD& attributes) {
    attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return PathState::kPresent;
    error = GetLastError();
    return IsAbsentError(error) ? PathState::kAbsent : PathState::kFailed;
}

PathState PathStatusFollowingLinks(const std::wstring& path, DWORD& error) {
    DWORD attributes = 0;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        attributes = data.dwFileAttributes;
    } else {
        error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION)
            return IsAbsentError(error) ? PathState::kAbsent : PathState::kFailed;
        WIN32_FIND_DATAW found;
        const UniqueFind find(FindFirstFileW(path.c_str(), &found));
        if (!find) {
            error = GetLastError();
            return IsAbsentError(error) ? PathState::kAbsent : PathState::kFailed;
        }
        attributes = found.dwFileAttributes;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        const UniqueFile target(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                            nullptr));
        if (!target) {
            error = GetLastError();
            return IsAbsentError(error) ? PathState::kAbsent : PathState::kFailed;
        }
    }
    return PathState::kPresent;
}

bool PathExists(const std::wstring& path, PathStatusQuery query) {
    DWORD error = 0;
    switch (query(path, error)) {
        case PathState::kPresent:
            return true;
        case PathState::kAbsent:
            return false;
        case PathState::kFailed:
            break;
    }
    throw FileSystemError("exists", error, path);
}

NearestFolder FindNearestExistingFolder(const std::wstring& folder, OnStatusFailure onFailure,
                                        PathStatusQuery query) {
    NearestFolder nearest;
    for (const std::wstring& each : FolderAndAncestors(folder)) {
        nearest.path = each;
        DWORD error = 0;
        const PathState state = query(each, error);
        nearest.exists = state == PathState::kPresent;
        nearest.statusFailed = state == PathState::kFailed;
        if (nearest.exists || (nearest.statusFailed && onFailure == OnStatusFailure::kStop))
            break;
    }
    return nearest;
}

void CreateFolderTree(const std::wstring& folder) {
    // Walk up to the nearest existing path, then create the missing ones below
    // it, outermost first.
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

std::wstring LongNormalFolder(const std::wstring& folder) {
    const std::wstring normal = AbsoluteNormalFolder(folder);
    std::vector<wchar_t> buffer(kLongPathUnits);
    const DWORD length =
        GetLongPathNameW(normal.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0 || length >= buffer.size())
        return normal;
    return NormalFolderText(std::wstring(buffer.data(), length));
}

std::wstring NormalFolderText(const std::wstring& folder) {
    // This toolchain's path type knows no network ("\\server\share") or
    // device ("\\?\") roots and would fold their two leading separators into
    // one, naming a folder on the current drive: they stay as they are, and
    // only what follows is normalised.
    const bool doubleSeparator =
        folder.size() >= 2 && IsSeparator(folder[0]) && IsSeparator(folder[1]);
    const fs::path normal = fs::path(folder.substr(doubleSeparator ? 2 : 0)).lexically_normal();
    std::wstring text = normal.wstring();
    if (text.size() > normal.root_path().wstring().size() && IsSeparator(text.back()))
        text.pop_back();
    return doubleSeparator ? L"\\\\" + text : text;
}

std::wstring AbsoluteNormalFolder(const std::wstring& folder) {
    const DWORD needed = GetFullPathNameW(folder.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        throw FileSystemError("absolute", GetLastError(), folder);
    std::vector<wchar_t> buffer(needed);
    const DWORD length = GetFullPathNameW(folder.c_str(), needed, buffer.data(), nullptr);
    if (length == 0 || length >= needed)
        throw FileSystemError("absolute", GetLastError(), folder);
    return NormalFolderText(std::wstring(buffer.data(), length));
}

}  // namespace vantrel
