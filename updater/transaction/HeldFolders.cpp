#include "updater/transaction/HeldFolders.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "common/Paths.h"
#include "common/RelativeFiles.h"

namespace vantrel {

namespace {

// What a folder on the way is opened with: enough to walk through it and to
// stand against its renaming, nothing that others' handles could refuse.
constexpr ACCESS_MASK kWalkAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::mutex registryMutex;
std::vector<const HeldRegistration*> registry;

}  // namespace

// One folder a walk opened, listed for as long as it is held.
struct HeldRegistration {
    HeldRegistration(std::wstring folder, UniqueFile opened, bool work)
        : path(std::move(folder)), handle(std::move(opened)), workFolder(work) {
        const std::lock_guard lock(registryMutex);
        registry.push_back(this);
    }
    ~HeldRegistration() {
        const std::lock_guard lock(registryMutex);
        std::erase(registry, this);
    }
    HeldRegistration(const HeldRegistration&) = delete;
    HeldRegistration& operator=(const HeldRegistration&) = delete;

    const std::wstring path;
    const UniqueFile handle;
    const bool workFolder;  // the last folder of its walk, opened to work in
};

namespace {

bool SameText(std::wstring_view left, std::wstring_view right) {
    return CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                                static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

// Whether `folder` is `held` or lies below it, both in the normal form.
bool IsWithin(const std::wstring& held, const std::wstring& folder) {
    return folder.size() >= held.size() &&
           SameText(std::wstring_view(folder).substr(0, held.size()), held) &&
           (folder.size() == held.size() || held.ends_with(L'\\') || folder[held.size()] == L'\\');
}

// The names of `folder` below `start`, one each.
std::vector<std::wstring> NamesBelow(const std::wstring& start, const std::wstring& folder) {
    std::vector<std::wstring> names;
    for (std::size_t at = start.size(); at < folder.size();) {
        const std::size_t end = std::min(folder.find(L'\\', at), folder.size());
        if (end > at)
            names.push_back(folder.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

// Whether the folder opened under `name` below `parent` is that entry itself:
// its final path ends in the name asked for, below the parent's. The listing
// by which the system is asked whether a name is a link answers, on some
// systems, from an earlier query made through the same folder handle, and
// the walk goes through handles that many queries share.
bool ReachedItself(HANDLE parent, std::wstring_view name, HANDLE opened) {
    const std::wstring above = FinalPathOf(parent);
    const std::wstring reached = FinalPathOf(opened);
    if (above.empty() || reached.empty() || !SameText(ParentFolder(reached), above))
        return false;
    // A short (8.3) name is spelt long in the final path.
    const std::wstring_view last = std::wstring_view(reached).substr(reached.rfind(L'\\') + 1);
    return SameText(last, name) || name.find(L'~') != std::wstring_view::npos;
}

// OpenEntry for a folder, and the entry itself or kReparsePointEncountered.
DWORD OpenFolderEntry(HANDLE parent, const std::wstring& name, const EntryOpen& how,
                      UniqueFile& next) {
    const DWORD error = OpenEntry(parent, name, how, next);
    if (error != ERROR_SUCCESS || ReachedItself(parent, name, next.get()))
        return error;
    next.reset();
    return kReparsePointEncountered;
}

// Opens the folder entry, or creates it when it is missing and that is asked:
// creation is asked for only once the name is known to be free, so an
// existing folder is never opened in a way that could have made it.
DWORD OpenOrCreateFolder(HANDLE parent, const std::wstring& name, const EntryOpen& how, bool create,
                         UniqueFile& next) {
    DWORD error = OpenFolderEntry(parent, name, how, next);
    if (error != ERROR_FILE_NOT_FOUND || !create)
        return error;
    EntryOpen made = how;
    made.disposition = FILE_CREATE;
    error = OpenFolderEntry(parent, name, made, next);
    // Made by someone else meanwhile: opened as it is, and checked the same way.
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        error = OpenFolderEntry(parent, name, how, next);
    return error;
}

// A copy of the handle of the nearest held folder at or above `folder`, and
// its path; nothing when the process holds none.
bool NearestHeld(const std::wstring& folder, UniqueFile& handle, std::wstring& path) {
    const std::lock_guard lock(registryMutex);
    const HeldRegistration* nearest = nullptr;
    for (const HeldRegistration* each : registry)
        if (IsWithin(each->path, folder) && (!nearest || each->path.size() > nearest->path.size() ||
                                             (each->path.size() == nearest->path.size() &&
                                              each->workFolder && !nearest->workFolder)))
            nearest = each;
    if (!nearest)
        return false;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), nearest->handle.get(), GetCurrentProcess(), &copy, 0,
                         FALSE, DUPLICATE_SAME_ACCESS))
        return false;
    handle.reset(copy);
    path = nearest->path;
    return true;
}

// The root of the absolute folder, opened as the system names it.
DWORD OpenRoot(const std::wstring& folder, UniqueFile& root, std::wstring& rootPath) {
    const std::filesystem::path path(folder);
    if (!path.is_absolute())
        return ERROR_BAD_PATHNAME;
    rootPath = NormalFolderText(path.root_path().wstring());
    FolderChain chain;
    if (const DWORD error = OpenFolderChain(rootPath, FolderSharing::kFolderOnTheWay, chain);
        error != ERROR_SUCCESS)
        return error;
    root = std::move(chain.folder);
    return ERROR_SUCCESS;
}

}  // namespace

HeldFolder::HeldFolder() = default;
HeldFolder::HeldFolder(HeldFolder&&) noexcept = default;
HeldFolder& HeldFolder::operator=(HeldFolder&&) noexcept = default;

HeldFolder::~HeldFolder() = default;

HANDLE HeldFolder::Handle() const {
    return walked_.empty() ? start_.get() : walked_.back()->handle.get();
}

const std::wstring& HeldFolder::Path() const {
    return path_;
}

DWORD WalkToFolder(const std::wstring& folder, bool create, HeldFolder& held) {
    held = HeldFolder();
    const std::wstring normal = NormalFolderText(folder);
    if (!std::filesystem::path(normal).is_absolute())
        return ERROR_BAD_PATHNAME;
    std::wstring startPath;
    if (!NearestHeld(normal, held.start_, startPath))
        if (const DWORD error = OpenRoot(normal, held.start_, startPath); error != ERROR_SUCCESS)
            return error;
    held.path_ = normal;
    const std::vector<std::wstring> names = NamesBelow(startPath, normal);
    std::wstring path = startPath;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool last = i + 1 == names.size();
        path = JoinPath(path, names[i]);
        const HANDLE parent =
            held.walked_.empty() ? held.start_.get() : held.walked_.back()->handle.get();
        UniqueFile next;
        DWORD error = ERROR_SUCCESS;
        if (last) {
            // To work in, sharing reading only. A folder this account may only
            // read, or that a program has open for writing, is held for
            // reading as far as the others allow; the work in it then fails
            // with its own sentence, and another updater's run there meets
            // the installation lock.
            for (const EntryOpen& how :
                 {EntryOpen{kHeldFolderAccess, FILE_SHARE_READ, FILE_OPEN, FILE_DIRECTORY_FILE},
                  EntryOpen{kWalkAccess, FILE_SHARE_READ, FILE_OPEN, FILE_DIRECTORY_FILE},
                  EntryOpen{kWalkAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
                            FILE_DIRECTORY_FILE}}) {
                error = OpenOrCreateFolder(parent, names[i], how, create, next);
                if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)
                    break;
            }
        } else {
            error = OpenOrCreateFolder(
                parent, names[i],
                {kWalkAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, FILE_DIRECTORY_FILE},
                create, next);
        }
        if (error == ERROR_FILE_NOT_FOUND && !last)
            error = ERROR_PATH_NOT_FOUND;
        if (error != ERROR_SUCCESS) {
            held = HeldFolder();
            return error;
        }
        held.walked_.push_back(
            std::make_unique<HeldRegistration>(NormalFolderText(path), std::move(next), last));
    }
    return ERROR_SUCCESS;
}

DWORD LookAtFolder(const std::wstring& folder, UniqueFile& opened) {
    opened.reset();
    const std::wstring normal = NormalFolderText(folder);
    std::wstring rootPath;
    UniqueFile current;
    if (const DWORD error = OpenRoot(normal, current, rootPath); error != ERROR_SUCCESS)
        return error;
    const std::vector<std::wstring> names = NamesBelow(rootPath, normal);
    for (std::size_t i = 0; i < names.size(); ++i) {
        UniqueFile next;
        DWORD error =
            OpenFolderEntry(current.get(), names[i],
                            {kWalkAccess, kShareAll, FILE_OPEN, FILE_DIRECTORY_FILE}, next);
        if (error == ERROR_FILE_NOT_FOUND && i + 1 < names.size())
            error = ERROR_PATH_NOT_FOUND;
        if (error != ERROR_SUCCESS)
            return error;
        current = std::move(next);
    }
    opened = std::move(current);
    return ERROR_SUCCESS;
}

}  // namespace vantrel
