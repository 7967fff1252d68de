#include "common/RelativeFiles.h"

#include <winternl.h>

#include <cstdint>
#include <cstring>

#include "common/NativeFileApi.h"
#include "common/Paths.h"

namespace vantrel {

namespace {

// What a folder on the way is opened with: enough to walk through it and to
// read its identity and security. No handle of a held folder asks for delete
// access: one that did would keep every other walk through the folder, this
// program's own included, from opening it, since no walk shares deletion.
constexpr ACCESS_MASK kWalkedFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;

DWORD ErrorOf(NTSTATUS status) {
    static const auto toError = NativeCall<RtlNtStatusToDosErrorCall>("RtlNtStatusToDosError");
    return toError ? toError(status) : ERROR_GEN_FAILURE;
}

// One plain entry: no separator, not "." or "..", no stream, and not empty.
bool IsOneName(std::wstring_view name) {
    return !name.empty() && name != L"." && name != L".." &&
           name.find_first_of(L"\\/:*?<>\"|") == std::wstring_view::npos &&
           name.size() * sizeof(wchar_t) < 0xFFFF;
}

UNICODE_STRING NameText(std::wstring_view name) {
    const auto bytes = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    return {bytes, bytes, const_cast<PWSTR>(name.data())};
}

// The entry's attributes as a query of its path gives them, the link itself
// when it is one; 0 when the system cannot say. Wine follows a link to a
// folder even when asked to open the link itself, and answers no query by
// name relative to a folder handle, but reports a link as one here. Windows
// never needs this: the opened handle shows the link. It can only make an
// open refuse more.
DWORD NamedAttributes(HANDLE folder, std::wstring_view name) {
    const std::wstring held = FinalPathOf(folder);
    if (held.empty())
        return 0;
    const DWORD attributes = GetFileAttributesW(JoinPath(held, name).c_str());
    return attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes;
}

DWORD AttributesOf(HANDLE handle, DWORD& attributes) {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return GetLastError();
    attributes = basic.FileAttributes;
    return ERROR_SUCCESS;
}

// FILE_RENAME_INFORMATION and FILE_LINK_INFORMATION share this layout.
DWORD SetNameInformation(HANDLE entry, HANDLE target, std::wstring_view name, bool replace,
                         ULONG informationClass) {
    if (!IsOneName(name))
        return ERROR_INVALID_NAME;
    static const auto setInformation = NativeCall<NtSetInformationFileCall>("NtSetInformationFile");
    if (!setInformation)
        return ERROR_NOT_SUPPORTED;
    const std::size_t bytes = name.size() * sizeof(wchar_t);
    std::vector<BYTE> buffer(offsetof(FILE_RENAME_INFO, FileName) + bytes + sizeof(wchar_t));
    auto* information = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    information->ReplaceIfExists = replace ? TRUE : FALSE;
    information->RootDirectory = target;
    information->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(information->FileName, name.data(), bytes);
    IO_STATUS_BLOCK status{};
    const NTSTATUS result = setInformation(entry, &status, information,
                                           static_cast<ULONG>(buffer.size()), informationClass);
    return NT_SUCCESS(result) ? ERROR_SUCCESS : ErrorOf(result);
}

// The POSIX deletion of Windows 10 1809 on, which this build's Windows 10
// headers do not show yet: FileDispositionInfoEx with its
// FILE_DISPOSITION_FLAG_DELETE, _POSIX_SEMANTICS and
// _IGNORE_READONLY_ATTRIBUTE. An older system refuses the class.
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionFlags = 0x1 | 0x2 | 0x10;

// The root of an absolute path as text ("C:\", "\\server\share\") and the
// names below it; false for anything else.
bool SplitRoot(const std::wstring& path, std::wstring& root, std::vector<std::wstring>& names) {
    const std::wstring normal = NormalFolderText(path);
    std::size_t start = 0;
    if (normal.size() >= 3 && normal[1] == L':' && normal[2] == L'\\') {
        start = 3;
    } else if (normal.starts_with(L"\\\\") && !normal.starts_with(L"\\\\?\\") &&
               !normal.starts_with(L"\\\\.\\")) {
        const std::size_t server = normal.find(L'\\', 2);
        const std::size_t share =
            server == std::wstring::npos ? server : normal.find(L'\\', server + 1);
        if (server == std::wstring::npos || server == 2 || share == server + 1)
            return false;
        start = share == std::wstring::npos ? normal.size() : share + 1;
    } else {
        return false;
    }
    root = normal.substr(0, start);
    if (!root.ends_with(L'\\'))
        root.push_back(L'\\');
    for (std::size_t at = start; at < normal.size();) {
        const std::size_t end = std::min(normal.find(L'\\', at), normal.size());
        const std::wstring name = normal.substr(at, end - at);
        if (name == L"..")
            return false;  // climbs above the root
        if (!name.empty() && name != L".")
            names.push_back(name);
        at = end + 1;
    }
    return true;
}

}  // namespace

bool FileIdentity::operator==(const FileIdentity& other) const {
    return volume == other.volume && std::memcmp(&id, &other.id, sizeof id) == 0;
}

namespace {

// How an open of one entry ended.
enum class Reached {
    kEntry,       // the entry itself, no link
    kLinkItself,  // the entry is a link, and the handle is the link
    kElsewhere,   // the system followed a link (Wine does, whatever it is told)
};

DWORD OpenOneName(HANDLE folder, std::wstring_view name, const EntryOpen& how, UniqueFile& entry,
                  bool& created, Reached& reached) {
    entry.reset();
    created = false;
    if (!IsOneName(name))
        return ERROR_INVALID_NAME;
    static const auto createFile = NativeCall<NtCreateFileCall>("NtCreateFile");
    if (!createFile)
        return ERROR_NOT_SUPPORTED;
    UNICODE_STRING text = NameText(name);
    OBJECT_ATTRIBUTES object{};
    InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK status{};
    HANDLE opened = INVALID_HANDLE_VALUE;
    // The entry itself is opened, whatever it is: a link is seen, not followed.
    const NTSTATUS result =
        createFile(&opened, how.access | SYNCHRONIZE, &object, &status, nullptr, how.attributes,
                   how.share, how.disposition,
                   how.options | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT |
                       FILE_SYNCHRONOUS_IO_NONALERT,
                   nullptr, 0);
    if (!NT_SUCCESS(result))
        return ErrorOf(result);
    entry.reset(opened);
    created = status.Information == FILE_CREATED;
    DWORD attributes = 0;
    if (const DWORD error = AttributesOf(entry.get(), attributes); error != ERROR_SUCCESS) {
        entry.reset();
        return error;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        reached = Reached::kLinkItself;
        return ERROR_SUCCESS;
    }
    // Windows never follows a link here. Where the system still did, a query
    // by name shows the link, or what was opened lies outside the
    // held folder (or the final path cannot be told): it is not the entry.
    if ((NamedAttributes(folder, name) & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        reached = Reached::kElsewhere;
        return ERROR_SUCCESS;
    }
    const std::wstring parent = FinalPathOf(folder);
    const std::wstring holder = ParentFolder(FinalPathOf(entry.get()));
    reached =
        !parent.empty() && !holder.empty() &&
                CompareStringOrdinal(parent.data(), static_cast<int>(parent.size()), holder.data(),
                                     static_cast<int>(holder.size()), TRUE) == CSTR_EQUAL
            ? Reached::kEntry
            : Reached::kElsewhere;
    return ERROR_SUCCESS;
}

}  // namespace

DWORD OpenEntry(HANDLE folder, std::wstring_view name, const EntryOpen& how, UniqueFile& entry,
                bool* created) {
    bool made = false;
    Reached reached = Reached::kEntry;
    const DWORD error = OpenOneName(folder, name, how, entry, made, reached);
    if (created)
        *created = made && reached == Reached::kEntry;
    if (error != ERROR_SUCCESS || reached == Reached::kEntry)
        return error;
    // A file this call made at the far end of a link goes again.
    if (made && reached == Reached::kElsewhere) {
        FILE_DISPOSITION_INFO remove{TRUE};
        SetFileInformationByHandle(entry.get(), FileDispositionInfo, &remove, sizeof remove);
    }
    entry.reset();
    return kReparsePointEncountered;
}

DWORD OpenFolderChain(const std::wstring& path, FolderSharing sharing, FolderChain& chain) {
    chain = {};
    std::wstring rootText;
    std::vector<std::wstring> names;
    if (!SplitRoot(path, rootText, names))
        return ERROR_BAD_PATHNAME;
    const EntryOpen way{kWalkedFolderAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
                        FILE_DIRECTORY_FILE};
    const EntryOpen last =
        sharing == FolderSharing::kWorkFolder
            ? EntryOpen{kHeldFolderAccess, FILE_SHARE_READ, FILE_OPEN, FILE_DIRECTORY_FILE}
            : way;
    // The root is where the path text ends being trusted: a drive or share
    // as the system names it.
    const EntryOpen& rootOpen = names.empty() ? last : way;
    UniqueFile current(CreateFileW(rootText.c_str(), rootOpen.access, rootOpen.share, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!current)
        return GetLastError();
    for (std::size_t i = 0; i < names.size(); ++i) {
        UniqueFile next;
        DWORD error = OpenEntry(current.get(), names[i], i + 1 == names.size() ? last : way, next);
        if (error == ERROR_FILE_NOT_FOUND && i + 1 < names.size())
            error = ERROR_PATH_NOT_FOUND;
        if (error != ERROR_SUCCESS) {
            chain = {};
            return error;
        }
        chain.above.push_back(std::move(current));
        current = std::move(next);
    }
    chain.folder = std::move(current);
    return ERROR_SUCCESS;
}

DWORD RenameEntry(HANDLE entry, HANDLE target, std::wstring_view name, bool replace) {
    return SetNameInformation(entry, target, name, replace, kFileRenameInformation);
}

DWORD LinkEntry(HANDLE entry, HANDLE target, std::wstring_view name) {
    return SetNameInformation(entry, target, name, false, kFileLinkInformation);
}

DWORD DeleteOpenEntry(HANDLE entry) {
    // The POSIX form takes the name away at once, not when the last handle
    // to the file closes, and ignores the read-only attribute.
    DWORD flags = kDispositionFlags;
    if (SetFileInformationByHandle(entry, kDispositionInfoEx, &flags, sizeof flags))
        return ERROR_SUCCESS;
    const DWORD refused = GetLastError();
    if (refused != ERROR_INVALID_PARAMETER && refused != ERROR_INVALID_FUNCTION &&
        refused != ERROR_NOT_SUPPORTED)
        return refused;

    // Older systems, some volumes and Wine 8 know only the plain disposition,
    // which refuses a read-only file: the attribute is lifted for the
    // deletion and put back through the same handle, for any other link.
    DWORD attributes = 0;
    if (const DWORD error = AttributesOf(entry, attributes); error != ERROR_SUCCESS)
        return error;
    const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    FILE_BASIC_INFO change{};  // zero times are left as they are
    const auto setAttributes = [&](DWORD value) {
        change.FileAttributes = value == 0 ? FILE_ATTRIBUTE_NORMAL : value;
        return SetFileInformationByHandle(entry, FileBasicInfo, &change, sizeof change);
    };
    if (readOnly && !setAttributes(attributes & ~FILE_ATTRIBUTE_READONLY))
        return GetLastError();
    FILE_DISPOSITION_INFO plain{TRUE};
    const DWORD result =
        SetFileInformationByHandle(entry, FileDispositionInfo, &plain, sizeof plain)
            ? ERROR_SUCCESS
            : GetLastError();
    if (readOnly)
        setAttributes(attributes);
    return result;
}

DWORD DeleteEntry(HANDLE folder, std::wstring_view name) {
    UniqueFile entry;
    bool created = false;
    Reached reached = Reached::kEntry;
    const DWORD error =
        OpenOneName(folder, name,
                    {DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN},
                    entry, created, reached);
    if (error != ERROR_SUCCESS)
        return error;
    // A link is an entry like any other here: it goes, what it names stays.
    // A handle that reached past it is never used to delete.
    if (reached == Reached::kElsewhere)
        return kReparsePointEncountered;
    return DeleteOpenEntry(entry.get());
}

DWORD FlushFolder(HANDLE folder) {
    return FlushFileBuffers(folder) ? ERROR_SUCCESS : GetLastError();
}

DWORD ListFolder(HANDLE folder, std::vector<FolderEntry>& entries) {
    entries.clear();
    // Large enough for many entries per call; each record is aligned to 8.
    std::vector<std::uint64_t> buffer(8192);
    FILE_INFO_BY_HANDLE_CLASS informationClass = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(folder, informationClass, buffer.data(),
                                          static_cast<DWORD>(buffer.size() * sizeof buffer[0]))) {
            const DWORD error = GetLastError();
            return error == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : error;
        }
        informationClass = FileIdBothDirectoryInfo;
        const auto* bytes = reinterpret_cast<const BYTE*>(buffer.data());
        for (;;) {
            const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes);
            const std::wstring name(record->FileName, record->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..")
                entries.push_back({name, record->FileAttributes});
            if (record->NextEntryOffset == 0)
                break;
            bytes += record->NextEntryOffset;
        }
    }
}

DWORD IdentityOf(HANDLE handle, FileIdentity& identity) {
    FILE_ID_INFO information{};
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &information, sizeof information)) {
        identity.volume = information.VolumeSerialNumber;
        identity.id = information.FileId;
        return ERROR_SUCCESS;
    }
    // File systems without 128-bit ids answer the 64-bit index.
    BY_HANDLE_FILE_INFORMATION basic{};
    if (!GetFileInformationByHandle(handle, &basic))
        return GetLastError();
    identity = {};
    identity.volume = basic.dwVolumeSerialNumber;
    const ULONGLONG index =
        (static_cast<ULONGLONG>(basic.nFileIndexHigh) << 32) | basic.nFileIndexLow;
    std::memcpy(identity.id.Identifier, &index, sizeof index);
    return ERROR_SUCCESS;
}

bool SameFile(HANDLE first, HANDLE second) {
    FileIdentity a;
    FileIdentity b;
    return IdentityOf(first, a) == ERROR_SUCCESS && IdentityOf(second, b) == ERROR_SUCCESS &&
           a == b;
}

bool IsRegularFile(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information{};
    return GetFileInformationByHandle(file, &information) &&
           (information.dwFileAttributes &
            (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

DWORD FinalPathOf(HANDLE handle, std::wstring& path) {
    // 0 with the thread's last error when the system cannot name the file.
    // No path of the system is longer than kLongPathUnits.
    const auto query = [handle](DWORD flags, std::wstring& name) -> DWORD {
        std::vector<wchar_t> buffer(kLongPathUnits);
        const DWORD length =
            GetFinalPathNameByHandleW(handle, buffer.data(), kLongPathUnits, flags);
        if (length == 0)
            return 0;
        if (length >= kLongPathUnits) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return 0;
        }
        name.assign(buffer.data(), length);
        return length;
    };
    std::wstring name;
    if (query(FILE_NAME_NORMALIZED | VOLUME_NAME_DOS, name) == 0) {
        // A volume without a drive letter keeps its device path.
        const DWORD error = GetLastError();
        if (error != ERROR_PATH_NOT_FOUND)
            return error;
        if (query(FILE_NAME_NORMALIZED | VOLUME_NAME_NT, name) == 0)
            return GetLastError();
        path = NormalFolderText(L"\\\\?\\GLOBALROOT" + name);
        return ERROR_SUCCESS;
    }
    constexpr std::wstring_view kLocalPrefix = L"\\\\?\\";
    constexpr std::wstring_view kUncPrefix = L"\\\\?\\UNC\\";
    if (name.starts_with(kUncPrefix))
        name = L"\\\\" + name.substr(kUncPrefix.size());
    else if (name.starts_with(kLocalPrefix) && name.size() >= kLocalPrefix.size() + 2 &&
             name[kLocalPrefix.size() + 1] == L':')
        name.erase(0, kLocalPrefix.size());
    path = NormalFolderText(name);
    return ERROR_SUCCESS;
}

std::wstring FinalPathOf(HANDLE handle) {
    std::wstring path;
    return FinalPathOf(handle, path) == ERROR_SUCCESS ? path : std::wstring();
}

}  // namespace vantrel
