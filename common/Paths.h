// Paths as every program spells them: one separator rule for joining, the
// walk up a path, existence, creating a folder tree, and the one form in
// which a folder is stored.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// The longest path Windows accepts, in UTF-16 units with the terminating NUL:
// the size of every buffer a path is read into.
inline constexpr DWORD kLongPathUnits = 32768;

// The folder, a backslash unless the folder is empty or already ends with a
// separator, then the name exactly as given: the folder is never dropped, so
// a name that would leave it stays visible to the guards that look for that.
std::wstring JoinPath(std::wstring_view folder, std::wstring_view name);

// The path without its last element and the separators before it; a root
// path ("C:\", "\\server\share\") is its own parent.
std::wstring ParentFolder(const std::wstring& path);

// The folder, then each parent up to and including its root path, lexically.
std::vector<std::wstring> FolderAndAncestors(const std::wstring& folder);

// The path with backslash and slash as one separator, a run of them counted
// as one; letter case and a trailing separator stay as they are.
std::wstring WithOneSeparatorForm(std::wstring_view path);

// A status query that failed with one of these errors means "nothing there":
// file, path or network path not found, bad name or path name, not a folder.
bool IsAbsentError(DWORD error);

enum class PathState { kPresent, kAbsent, kFailed };
// GetFileAttributesW (a link counts as itself); `error` is set when the query
// fails.
PathState PathStatus(const std::wstring& path, DWORD& error);
// The same, with the attributes of what is present.
PathState PathStatus(const std::wstring& path, DWORD& error, DWORD& attributes);
// The status with links followed: a link is present only when what it points
// to is; a file opened without sharing, which cannot be asked, is listed
// instead.
PathState PathStatusFollowingLinks(const std::wstring& path, DWORD& error);

using PathStatusQuery = PathState (*)(const std::wstring& path, DWORD& error);

// True when something exists at the path, false when it is absent; any other
// status failure is a FileSystemError for the operation "exists".
bool PathExists(const std::wstring& path, PathStatusQuery query = PathStatus);

// Where a folder that may not exist yet would be written: the folder itself or
// its nearest existing ancestor.
struct NearestFolder {
    std::wstring path;          // the last path asked about
    bool exists = false;        // the walk found an existing path
    bool statusFailed = false;  // the last query failed for a reason other than absence
};
// What the walk does after a query fails for a reason other than absence:
// go on to the parent, or stop there.
enum class OnStatusFailure { kWalkOn, kStop };
NearestFolder FindNearestExistingFolder(const std::wstring& folder, OnStatusFailure onFailure,
                                        PathStatusQuery query = PathStatus);

// Creates the folder and every missing folder above it, outermost first. Any
// failure, a missing drive or share included, is a FileSystemError for
// "create_directories" naming the folder asked for.
void CreateFolderTree(const std::wstring& folder);

// The one form in which a folder is stored and compared: lexically normal
// (backslashes, "." and ".." resolved as text) and without a trailing
// separator, which only a root path such as "C:\" keeps.
std::wstring NormalFolderText(const std::wstring& folder);
// The absolute form of a folder, in that normal form: what the installer
// registers, and what the uninstaller compares the registration with.
std::wstring AbsoluteNormalFolder(const std::wstring& folder);
// The absolute normal form with every short (8.3) name of an existing path
// written long, so that two spellings of one folder compare equal; the
// absolute normal form when the system cannot say, as for a missing folder.
std::wstring LongNormalFolder(const std::wstring& folder);

}  // namespace vantrel
