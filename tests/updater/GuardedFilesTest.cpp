// The guarded file operations against real folders under Wine. A host
// symbolic link to a folder stands in for a junction: Wine reports it as a
// directory reparse point. (A host link to a file shows as a plain file under
// Wine, so file links are covered through folder links.)
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "common/Error.h"
#include "common/Paths.h"
#include "common/Signature.h"
#include "common/Text.h"
#include "tests/support/ImportHook.h"
#include "tests/support/TestSupport.h"
#include "tests/updater/NativeFileCalls.h"
#include "tests/updater/UpdaterTestSupport.h"
#include "updater/transaction/GuardedFiles.h"
#include "updater/transaction/UpdaterMessages.h"
#include "updater/transaction/FolderGuards.h"
#include "updater/transaction/WorkFolder.h"

using namespace vantrel;
using updatertest::EntryOf;
using vantreltest::ErrorOf;
using vantreltest::FolderEntries;
using vantreltest::HeldFile;
using vantreltest::ReadBytes;
using vantreltest::TempFolder;
using vantreltest::WriteBytes;

namespace {

// These texts are compared whole with what the guarded calls throw, so each one tells which check
// refused. Changing a message in the updater means changing it here too.
const std::string kChooseFolder = "Choose the existing Vantrel installation folder.";
const std::string kRegularFolders = "Update folders must be regular folders, not links/junctions.";
const std::string kCannotAccess = "An update file cannot be accessed.";
const std::string kRegularFiles = "Update files must be regular files, not links/junctions.";
const std::string kCannotCopyText =
    "Cannot copy update files. Close all Vantrel windows and retry; ensure this folder is "
    "writable.";
const std::string kCannotReplace =
    "Cannot replace software files. Close all Vantrel windows and retry. For a protected "
    "installation folder, run the updater as administrator.";
// The two licence messages separate the stages of an atomic write: this one appears when the
// temporary file cannot be made, the next one when the finished file cannot be renamed onto its
// target.
const std::string kCannotSave = "Cannot save licence data.";
const std::string kCannotCommit = "Cannot commit licence data.";

// Counts the names that share the file's data: 1 for a file of its own, 2 once it has been hard
// linked. A file that cannot be opened gives 0, so a missing file never passes for an unlinked
// one.
DWORD LinkCount(const std::wstring& path) {
    // Asking for attributes only, and sharing everything, keeps this look at the file from getting
    // in the way of other handles.
    UniqueFile file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file || !GetFileInformationByHandle(file.get(), &info))
        return 0;
    return info.nNumberOfLinks;
}

// A folder with a regular subfolder, a folder link to elsewhere, and a file.
struct FolderWithLink {
    // Must stay the first member: the paths below are built from it in declaration order.
    TempFolder temp;
    std::wstring elsewhere = temp / L"elsewhere";
    std::wstring real = temp / L"real";
    std::wstring link = temp / L"link";
    FolderWithLink() {
        CreateDirectoryW(elsewhere.c_str(), nullptr);
        CreateDirectoryW(real.c_str(), nullptr);
        // The only entry at the link's far end. Tests compare that folder's listing with exactly
        // this name, so a file created or deleted through the link shows up.
        WriteBytes(elsewhere + L"\\kept.dll", "not ours");
        vantreltest::MakeFolderLink(link, elsewhere);
    }
};

using updatertest::NativeFileCall;

// Swaps a folder for a link to elsewhere, as someone racing the update would;
// false when the system refuses (the folder is held).
bool SwapForLink(const std::wstring& folder, const std::wstring& elsewhere) {
    // The folder is renamed aside rather than deleted, which frees its name for the link and
    // leaves its contents where a test can still look at them. If the rename is refused, nothing
    // has changed.
    if (!MoveFileW(folder.c_str(), (folder + L"-moved").c_str()))
        return false;
    vantreltest::MakeFolderLink(folder, elsewhere);
    return true;
}

// The swap made just before the guarded create opens its file, whichever call
// it opens it with.
struct SwapBeforeCreate {
    // Filled by position in the test, so the order matters: the folder to swap, where the link
    // leads, and the end of the file name to wait for.
    std::wstring folder, elsewhere, name;
    // Kept apart because they answer different questions: whether the open was seen at all, and
    // whether the system let the folder be renamed at that moment.
    bool tried = false, swapped = false;
    void Try(std::wstring_view opened) {
        // Comparing the end of the name suits both callers: the CreateFileW hook passes the path
        // as opened, the native watch passes the call's name, which may be just L"new.dll".
        // Testing the flag first limits this to one swap, even if both see the same open.
        if (!tried && opened.ends_with(name)) {
            tried = true;
            swapped = SwapForLink(folder, elsewhere);
        }
    }
};
// A replacement for CreateFileW has no room for captured state, so it reads these two globals. It
// uses both without a null test, so they must be set whenever a hooked call can arrive.
SwapBeforeCreate* swapBeforeCreate = nullptr;
vantreltest::ImportHook* createHook = nullptr;
HANDLE WINAPI SwappingCreateFile(const wchar_t* path, DWORD access, DWORD share,
                                 LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                 HANDLE templateFile) {
    // The swap has to come before the real call: that is the gap between the guard's check of the
    // folder and the open that relies on it.
    swapBeforeCreate->Try(path);
    return createHook->Original<decltype(&CreateFileW)>()(path, access, share, security,
                                                          disposition, flags, templateFile);
}

}  // namespace

TEST(CheckRegularFolders, RelativePathsAndDriveRootsAreRefused) {
    // L"C:Apps" depends on the current folder of drive C and L"\\Apps" on the current drive, so
    // neither names a fixed place. The next four are all spellings of a drive root, with either
    // slash and with doubled ones.
    for (const wchar_t* folder :
         {L"Tools\\App", L"C:Apps", L"\\Apps", L"C:\\", L"C:/", L"C:\\\\", L"C:/\\", L""})
        EXPECT_EQ(ErrorOf([&] { CheckRegularFolders(folder); }), kChooseFolder)
            << WideToUtf8(folder);
}

TEST(CheckRegularFolders, ALinkAnywhereInThePathIsRefused) {
    FolderWithLink folders;
    // Made at the far end so that link\App really exists. Its refusal below is then due to the
    // link in the middle of the path and not to a missing folder.
    CreateDirectoryW((folders.elsewhere + L"\\App").c_str(), nullptr);
    EXPECT_EQ(ErrorOf([&] { CheckRegularFolders(folders.link); }), kRegularFolders);
    EXPECT_EQ(ErrorOf([&] { CheckRegularFolders(folders.link + L"\\App"); }), kRegularFolders);
    EXPECT_EQ(ErrorOf([&] { CheckRegularFolders(folders.real + L"\\missing"); }), kRegularFolders)
        << "a folder that does not exist";
    EXPECT_EQ(ErrorOf([&] { CheckRegularFolders(folders.real); }), "");
    // A trailing separator and forward slashes are only another spelling of the same regular
    // folder, so they must pass. The loop turns every separator, the trailing one included, into
    // '/'.
    std::wstring slashes = folders.real + L"\\";
    for (wchar_t& c : slashes)
        c = c == L'\\' ? L'/' : c;
    EXPECT_EQ(ErrorOf([&] { CheckRegularFolders(slashes); }), "") << WideToUtf8(slashes);
}

TEST(CheckUpdateFilePath, MissingFilesFoldersAndLinks) {
    FolderWithLink folders;
    const std::wstring file = folders.real + L"\\ggml.dll";
    WriteBytes(file, "MZ");
    // The result says whether the file is there. The second argument decides what absence means:
    // with true it is the answer false, with false it is an error.
    EXPECT_TRUE(CheckUpdateFilePath(file, false));
    EXPECT_FALSE(CheckUpdateFilePath(folders.real + L"\\missing.dll", true));
    EXPECT_FALSE(CheckUpdateFilePath(folders.real + L"\\missing\\x.dll", true))
        << "a missing folder above it";
    EXPECT_EQ(ErrorOf([&] { CheckUpdateFilePath(folders.real + L"\\missing.dll", false); }),
              kCannotAccess);
    // '|' is not allowed in a Windows file name, so the system reports a bad name instead of a
    // missing file. Permission to be missing must not hide that, which is why true is passed here.
    EXPECT_EQ(ErrorOf([&] { CheckUpdateFilePath(folders.real + L"\\bad|name.dll", true); }),
              kCannotAccess)
        << "an error other than not found";
    // Permission to be missing concerns absence only. A folder or a link that is present under the
    // name is refused with either value.
    for (bool allowMissing : {true, false}) {
        EXPECT_EQ(ErrorOf([&] { CheckUpdateFilePath(folders.real, allowMissing); }), kRegularFiles);
        EXPECT_EQ(ErrorOf([&] { CheckUpdateFilePath(folders.link, allowMissing); }), kRegularFiles);
    }
}

TEST(CreateUpdateFile, AHardLinkUnderTheNameIsRefusedAndItsDataKept) {
    TempFolder temp;
    const std::wstring elsewhere = temp / L"only-an-administrator-writes-this.dll";
    const std::wstring planted = temp / L"object.partial";
    WriteBytes(elsewhere, "protected bytes");
    // Both names now lead to the same data. Emptying the file through the planted name would empty
    // the other one as well, so the refusal has to come before anything is truncated.
    ASSERT_TRUE(CreateHardLinkW(planted.c_str(), elsewhere.c_str(), nullptr));
    EXPECT_EQ(ErrorOf([&] { CreateUpdateFile(planted, CREATE_ALWAYS); }), kRegularFiles);
    EXPECT_EQ(ReadBytes(elsewhere), "protected bytes");
    // Here the taken name yields an empty handle and no exception, unlike the CREATE_ALWAYS case
    // above, so a caller has to test the result.
    EXPECT_FALSE(CreateUpdateFile(planted, CREATE_NEW)) << "a name that is taken is never opened";
    EXPECT_EQ(ReadBytes(elsewhere), "protected bytes");

    // A file of its own under the name is emptied and written as before.
    const std::wstring own = temp / L"other.partial";
    // Longer than the "new" written below, 18 bytes against 3, so a file that was not emptied
    // first would show its old tail.
    WriteBytes(own, "an earlier attempt");
    {
        // The inner scope closes the handle before the contents are read back.
        UniqueFile file = CreateUpdateFile(own, CREATE_ALWAYS);
        ASSERT_TRUE(file);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file.get(), "new", 3, &written, nullptr));
    }
    EXPECT_EQ(ReadBytes(own), "new");
}

// The parent swapped for a link just before the open that creates the file:
// the file is made in the folder that was checked, or not at all, and never
// at the link's far end.
TEST(CreateUpdateFile, AParentSwappedForALinkJustBeforeTheOpenLeadsNowhereElse) {
    FolderWithLink folders;
    SwapBeforeCreate swap{folders.real, folders.elsewhere, L"new.dll"};
    // Set before the hook is installed and cleared after it is gone, so the hook never finds it
    // null.
    swapBeforeCreate = &swap;
    std::string error;
    {
        vantreltest::ImportHook hook(L"kernel32.dll", "CreateFileW",
                                     reinterpret_cast<void*>(&SwappingCreateFile));
        // The hooked function needs this to reach the real CreateFileW. It is set before the first
        // call under test and cleared while the hook object still exists.
        createHook = &hook;
        // The second way of seeing the open, for a create that goes through a native call and not
        // through CreateFileW. Returning ERROR_SUCCESS lets the watched call go ahead.
        const updatertest::WatchNativeFileCalls watch([&](const NativeFileCall& call) {
            swap.Try(call.name);
            return static_cast<DWORD>(ERROR_SUCCESS);
        });
        error = ErrorOf([&] {
            UniqueFile file = CreateUpdateFile(folders.real + L"\\new.dll", CREATE_NEW);
            // A create may fail by throwing or by returning an empty handle. Throwing here turns
            // both into a non-empty error text, so the checks below need only one test.
            if (!file)
                throw vantrel::Error("not created");
        });
        createHook = nullptr;
    }
    swapBeforeCreate = nullptr;
    // If neither hook saw the open, no swap was attempted and the checks after this would pass
    // without proving anything.
    ASSERT_TRUE(swap.tried) << "the create never opened the file";
    EXPECT_FALSE(vantreltest::Exists(folders.elsewhere + L"\\new.dll"));
    EXPECT_EQ(FolderEntries(folders.elsewhere), std::vector<std::wstring>{L"kept.dll"});
    // Both outcomes are acceptable, each with its own duty. If the swap went through, the create
    // must fail and leave nothing in the folder that was moved aside. If the folder was held and
    // the swap refused, the create must succeed as usual.
    if (swap.swapped) {
        EXPECT_NE(error, "") << "created through the link";
        EXPECT_FALSE(vantreltest::Exists(folders.real + L"-moved\\new.dll"));
    } else {
        EXPECT_EQ(error, "");
        EXPECT_TRUE(vantreltest::Exists(folders.real + L"\\new.dll"));
    }
}

// A held folder, empty as the stage, backup and work folders are right after
// they are made: nobody can rename it or open it for writing (which making it
// a mount point needs), and nothing outside changes.
TEST(HeldFolders, AnEmptyHeldFolderCanBeNeitherRenamedNorOpenedForWriting) {
    FolderWithLink folders;
    CreateDirectoryW((folders.real + L"\\existing").c_str(), nullptr);
    struct Case {
        const char* what;
        std::wstring folder;
        bool create;
    };
    // The second path has two missing levels, since .vantrel-update does not exist yet either, so
    // CreateAndHoldFolder has to make the parent as well.
    const Case cases[] = {
        {"held as it is", folders.real + L"\\existing", false},
        {"made and held", folders.real + L"\\.vantrel-update\\stage", true},
    };
    for (const Case& each : cases) {
        // Lives until the end of the loop body, so every attempt below meets a folder that is
        // still held.
        const HeldFolder held =
            each.create ? CreateAndHoldFolder(each.folder) : HoldRegularFolder(each.folder);
        EXPECT_FALSE(SwapForLink(each.folder, folders.elsewhere)) << each.what;
        // Backup semantics are required to open a folder at all, and the reparse flag opens the
        // entry itself instead of following it. Everything is shared, so a refusal comes from the
        // sharing mode of the handle already held and not from this call's own.
        const UniqueFile writer(CreateFileW(
            each.folder.c_str(), FILE_WRITE_ATTRIBUTES | FILE_WRITE_DATA,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        EXPECT_FALSE(writer) << each.what;
        // The work below it still goes through the held handle.
        WriteUpdateFileAtomically(each.folder + L"\\journal.dat", "journal");
        EXPECT_EQ(ReadBytes(each.folder + L"\\journal.dat"), "journal") << each.what;
        EXPECT_EQ(FolderEntries(folders.elsewhere), std::vector<std::wstring>{L"kept.dll"});
    }
}

TEST(UpdateFileMatches, SizeFirstThenDigest) {
    TempFolder temp;
    const std::wstring file = temp / L"ggml.dll";
    WriteBytes(file, "installed bytes");
    EXPECT_TRUE(UpdateFileMatches(file, EntryOf("installed bytes")));
    // Both texts are 15 bytes long, so the sizes agree and only the digest can tell them apart.
    EXPECT_FALSE(UpdateFileMatches(file, EntryOf("installed BYTES"))) << "same size, other content";
    EXPECT_FALSE(UpdateFileMatches(file, EntryOf("new bytes")));
    // A missing file simply does not match, while a folder under the name, below, is an error: it
    // is something the update could not replace with a file.
    EXPECT_FALSE(UpdateFileMatches(temp / L"missing.dll", EntryOf("x")));
    CreateDirectoryW((temp / L"folder.dll").c_str(), nullptr);
    EXPECT_EQ(ErrorOf([&] { UpdateFileMatches(temp / L"folder.dll", EntryOf("x")); }),
              kRegularFiles);
}

TEST(UpdateFileMatches, AFileOfAnotherSizeIsNeverOpened) {
    // Held by another process that shares nothing: opening it is impossible,
    // so only a file whose size matches reaches the digest and fails there.
    TempFolder temp;
    const std::wstring file = temp / L"vantrel-vision.gguf";
    WriteBytes(file, "a large model");
    HeldFile held(file, HeldFile::Sharing::kNobody);
    // 13 bytes on disk against 14 in the entry: the size settles it, and the answer is a plain
    // false although the file cannot be opened.
    EXPECT_FALSE(UpdateFileMatches(file, EntryOf("a larger model")));
    // Again 13 bytes on both sides, so the digest is needed and the open fails on the held file.
    // rfind with position 0 returns 0 only if the message starts with this text; whatever follows
    // is left unchecked.
    EXPECT_EQ(ErrorOf([&] { UpdateFileMatches(file, EntryOf("a LARGE model")); })
                  .rfind("Protected software file is missing, changed or in use: "
                         "vantrel-vision.gguf.",
                         0),
              0u);
}

TEST(CopyAndReplace, CopyOverwritesAndRefusesWhatIsNotARegularFile) {
    FolderWithLink folders;
    const std::wstring source = folders.real + L"\\new.dll";
    const std::wstring target = folders.real + L"\\ggml.dll";
    WriteBytes(source, "new");
    // Longer than the new content, so a copy that overwrote without shortening the file would
    // leave a visible tail.
    WriteBytes(target, "old content");
    CopyUpdateFile(source, target);
    EXPECT_EQ(ReadBytes(target), "new");
    EXPECT_EQ(ReadBytes(source), "new");
    CopyUpdateFile(source, folders.real + L"\\fresh.dll");
    EXPECT_EQ(ReadBytes(folders.real + L"\\fresh.dll"), "new");

    EXPECT_EQ(ErrorOf([&] { CopyUpdateFile(folders.real + L"\\missing.dll", target); }),
              kCannotAccess);
    // A link is refused on either side of the copy: as the target it would lead the write
    // elsewhere, as the source it would bring in data from elsewhere.
    EXPECT_EQ(ErrorOf([&] { CopyUpdateFile(source, folders.link); }), kRegularFiles);
    EXPECT_EQ(ErrorOf([&] { CopyUpdateFile(folders.link, target); }), kRegularFiles);
    EXPECT_EQ(ReadBytes(folders.elsewhere + L"\\kept.dll"), "not ours");
    {
        HeldFile held(target);
        // The path itself is fine here and the write is what fails, so the message is the one
        // about closing windows and not the one about access.
        EXPECT_EQ(ErrorOf([&] { CopyUpdateFile(source, target); }), kCannotCopyText);
    }
}

TEST(CopyAndReplace, ReplaceIsOneMoveOrNothing) {
    FolderWithLink folders;
    const std::wstring source = folders.real + L"\\stage.dll";
    const std::wstring target = folders.real + L"\\ggml.dll";
    WriteBytes(source, "new");
    WriteBytes(target, "old");
    {
        HeldFile held(target);
        // A refused replacement must leave both files as they were, so that it can simply be
        // retried, as happens below once the target is free.
        EXPECT_EQ(ErrorOf([&] { ReplaceUpdateFile(source, target); }), kCannotReplace);
        EXPECT_EQ(ReadBytes(source), "new");
        EXPECT_EQ(ReadBytes(target), "old");
    }
    ReplaceUpdateFile(source, target);
    EXPECT_EQ(ReadBytes(target), "new");
    EXPECT_FALSE(vantreltest::Exists(source));
    // The first replacement moved the source away, so repeating it finds no source. The error
    // comes before the target is touched.
    EXPECT_EQ(ErrorOf([&] { ReplaceUpdateFile(source, target); }), kCannotAccess);
    // Put back because the move consumed it. The refusal that follows must leave this file in
    // place.
    WriteBytes(source, "new");
    EXPECT_EQ(ErrorOf([&] { ReplaceUpdateFile(source, folders.link); }), kRegularFiles);
    EXPECT_EQ(ReadBytes(source), "new");
}

TEST(CopyAndReplace, ACopyOfAReadOnlyFileIsNotReadOnly) {
    // A read-only copy could be neither flushed nor replaced or removed later.
    TempFolder temp;
    const std::wstring source = temp / L"object";
    WriteBytes(source, "cached");
    SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_READONLY);
    CopyUpdateFile(source, temp / L"staged.dll");
    EXPECT_EQ(ReadBytes(temp / L"staged.dll"), "cached");
    // A copy made by CopyFileW takes over the source's attributes, so the read-only bit has to be
    // cleared on the copy. A missing copy would fail here too, as INVALID_FILE_ATTRIBUTES has
    // every bit set.
    EXPECT_EQ(GetFileAttributesW((temp / L"staged.dll").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_NE(GetFileAttributesW(source.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST(LinkOrCopy, AHardLinkKeepsTheOldDataWhenTheSourceIsReplaced) {
    TempFolder temp;
    const std::wstring installed = temp / L"ggml.dll";
    const std::wstring backup = temp / L"backup.dll";
    WriteBytes(installed, "previous release");
    LinkOrCopyUpdateFile(installed, backup);
    // Two names for one file prove that a link was made: a copy would have the same bytes but a
    // count of 1.
    EXPECT_EQ(LinkCount(installed), 2u);
    EXPECT_EQ(ReadBytes(backup), "previous release");

    WriteBytes(temp / L"staged.dll", "next release");
    // The move puts another file under the installed name, and the backup name goes on holding the
    // old data. Writing into the installed file in place would have changed the backup with it.
    ReplaceUpdateFile(temp / L"staged.dll", installed);
    EXPECT_EQ(ReadBytes(installed), "next release");
    EXPECT_EQ(ReadBytes(backup), "previous release");
}

TEST(LinkOrCopy, ACopyWhenTheLinkFails) {
    TempFolder temp;
    const std::wstring source = temp / L"ggml.dll";
    WriteBytes(source, "release bytes");
    // The name is taken: the link fails and the copy overwrites.
    WriteBytes(temp / L"taken.dll", "something else");
    LinkOrCopyUpdateFile(source, temp / L"taken.dll");
    EXPECT_EQ(ReadBytes(temp / L"taken.dll"), "release bytes");
    // Still 1, so the source was copied over the taken name and not linked to it.
    EXPECT_EQ(LinkCount(source), 1u);
    {
        // No hard links on this volume.
        const updatertest::WatchNativeFileCalls noLinks([](const NativeFileCall& call) {
            // Only the link call is made to fail, with the error for names on different volumes.
            // Everything the copy needs goes through, so this shows the fallback alone.
            return call.kind == NativeFileCall::Kind::kLink
                       ? static_cast<DWORD>(ERROR_NOT_SAME_DEVICE)
                       : ERROR_SUCCESS;
        });
        LinkOrCopyUpdateFile(source, temp / L"copy.dll");
    }
    EXPECT_EQ(ReadBytes(temp / L"copy.dll"), "release bytes");
    EXPECT_EQ(LinkCount(source), 1u);
    EXPECT_EQ(LinkCount(temp / L"copy.dll"), 1u);
    // The copy's guards still refuse a folder in the way.
    CreateDirectoryW((temp / L"folder.dll").c_str(), nullptr);
    // The taken name makes the link fail first, and the copy then checks its target and refuses
    // the folder.
    EXPECT_EQ(ErrorOf([&] { LinkOrCopyUpdateFile(source, temp / L"folder.dll"); }), kRegularFiles);
}

TEST(AtomicUpdateWrite, EachWriteUsesANewTemporaryNameAndLeavesNone) {
    TempFolder temp;
    const std::wstring target = temp / L"vantrel-update.dat";
    // The temporary file each write makes, and each rename onto the target.
    std::vector<std::wstring> moves;
    int renames = 0;
    {
        const updatertest::WatchNativeFileCalls watch([&](const NativeFileCall& call) {
            // The dot in the prefix leaves out the target itself, so only temporary files are
            // collected. The call gives a bare name, hence the join with the folder.
            if (call.kind == NativeFileCall::Kind::kCreate &&
                call.name.starts_with(L"vantrel-update.dat."))
                moves.push_back(JoinPath(temp.Path(), call.name));
            // The comparison adds 1 or 0. Only renames that end at the target's name count.
            renames +=
                call.kind == NativeFileCall::Kind::kRename && call.name == L"vantrel-update.dat";
            return static_cast<DWORD>(ERROR_SUCCESS);
        });
        WriteUpdateFileAtomically(target, "first");
        // Checked after each write, so a temporary file left by the first cannot be hidden by the
        // second.
        EXPECT_EQ(FolderEntries(temp.Path()), std::vector<std::wstring>{L"vantrel-update.dat"});
        WriteUpdateFileAtomically(target, "second, longer");
        EXPECT_EQ(FolderEntries(temp.Path()), std::vector<std::wstring>{L"vantrel-update.dat"});
    }
    EXPECT_EQ(renames, 2) << "each write ends in one rename onto the target";
    EXPECT_EQ(ReadBytes(target), "second, longer");
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_NE(moves[0], moves[1]);
    // The target's name, a dot, 16 lowercase hex characters and ".tmp".
    for (const std::wstring& move : moves) {
        // 21 is the dot, the 16 hex characters and the four characters of ".tmp".
        ASSERT_EQ(move.size(), target.size() + 21) << WideToUtf8(move);
        EXPECT_EQ(move.substr(0, target.size() + 1), target + L".");
        // Starting after the dot, the first character that is not a hex digit must be the dot of
        // ".tmp". With a target of 30 characters the search starts at 31, the digits fill 31 to
        // 46, and 47 is expected. An uppercase digit would end the run early.
        EXPECT_EQ(move.find_first_not_of(L"0123456789abcdef", target.size() + 1),
                  target.size() + 17);
        EXPECT_EQ(move.substr(target.size() + 17), L".tmp");
    }
}

TEST(AtomicUpdateWrite, MissingFoldersAreCreatedAndEmptyDataIsWritten) {
    TempFolder temp;
    const std::wstring target = temp / L".vantrel-update\\backup\\journal.dat";
    // Neither folder above the journal exists yet, so the write has to create both levels.
    WriteUpdateFileAtomically(target, "");
    EXPECT_TRUE(vantreltest::Exists(target));
    EXPECT_EQ(ReadBytes(target), "");
    EXPECT_EQ(FolderEntries(temp / L".vantrel-update\\backup"),
              std::vector<std::wstring>{L"journal.dat"});
}

TEST(AtomicUpdateWrite, AFolderWhereNothingMayBeCreatedKeepsTheOldTarget) {
    TempFolder temp;
    const std::wstring folder = temp / L"locked";
    CreateDirectoryW(folder.c_str(), nullptr);
    WriteBytes(folder + L"\\vantrel-install.marker", "old marker");
    {
        // The folder can be changed again when this scope ends, which the clean-up of the
        // temporary folder needs.
        vantreltest::ImmutableFolder locked(folder);
        // Without the lock the write would succeed and say nothing about the failure this case is
        // for.
        ASSERT_TRUE(locked.Made()) << "chattr +i is needed for this case";
        EXPECT_EQ(ErrorOf([&] {
                      WriteUpdateFileAtomically(folder + L"\\vantrel-install.marker", "new");
                  }),
                  kCannotSave);
    }
    EXPECT_EQ(ReadBytes(folder + L"\\vantrel-install.marker"), "old marker");
    EXPECT_EQ(FolderEntries(folder), std::vector<std::wstring>{L"vantrel-install.marker"});
}

TEST(AtomicUpdateWrite, AFailedCommitRemovesTheTemporaryFile) {
    TempFolder temp;
    const std::wstring target = temp / L"vantrel-update.sig";
    WriteBytes(target, "old signature");
    {
        // The held target does not stop a temporary file from being written beside it. Only the
        // final rename fails, so this reaches the commit stage, unlike the locked folder above.
        HeldFile held(target);
        EXPECT_EQ(ErrorOf([&] { WriteUpdateFileAtomically(target, "new signature"); }),
                  kCannotCommit);
    }
    EXPECT_EQ(ReadBytes(target), "old signature");
    // A single entry shows that the temporary file was removed after the failed rename.
    EXPECT_EQ(FolderEntries(temp.Path()), std::vector<std::wstring>{L"vantrel-update.sig"});
    CreateDirectoryW((temp / L"folder.dat").c_str(), nullptr);
    EXPECT_EQ(ErrorOf([&] { WriteUpdateFileAtomically(temp / L"folder.dat", "x"); }),
              kRegularFiles);
}

TEST(UpdateWorkFolder, RemovalTakesTheWholeTree) {
    // Two installations in one process: each removal touches its own only.
    TempFolder first;
    TempFolder second;
    // Both trees are complete before the first removal, so one that reached into the wrong
    // installation would have something to destroy.
    for (const std::wstring& installation : {first.Path(), second.Path()}) {
        const std::wstring work = UpdateWorkFolder(installation);
        EXPECT_EQ(work, installation + L"\\.vantrel-update");
        CreateDirectoryW(work.c_str(), nullptr);
        CreateDirectoryW((work + L"\\stage").c_str(), nullptr);
        CreateDirectoryW((work + L"\\backup").c_str(), nullptr);
        CreateDirectoryW((work + L"\\backup\\deeper").c_str(), nullptr);
        WriteBytes(work + L"\\journal.dat", "VANTREL-TRANSACTION-1\n");
        WriteBytes(work + L"\\stage\\ggml.dll", "staged");
        WriteBytes(work + L"\\backup\\deeper\\x.dll", "backed up");
        WriteBytes(installation + L"\\ggml.dll", "installed");
    }
    RemoveUpdateWorkFolder(first.Path());
    EXPECT_EQ(FolderEntries(first.Path()), std::vector<std::wstring>{L"ggml.dll"});
    // The second installation's staged file survives the first removal, so the work folder depends
    // only on the path passed in.
    EXPECT_TRUE(vantreltest::Exists(UpdateWorkFolder(second.Path()) + L"\\stage\\ggml.dll"));
    RemoveUpdateWorkFolder(second.Path());
    EXPECT_EQ(FolderEntries(second.Path()), std::vector<std::wstring>{L"ggml.dll"});
}

TEST(UpdateWorkFolder, ALinkInsideIsNeverFollowed) {
    // Windows removes a junction itself; Wine can remove a host link by no
    // call at all (measured), so there the removal stops at the link with a
    // file-system error. Either way what the link points to stays.
    FolderWithLink folders;
    const std::wstring work = UpdateWorkFolder(folders.real);
    CreateDirectoryW(work.c_str(), nullptr);
    CreateDirectoryW((work + L"\\stage").c_str(), nullptr);
    vantreltest::MakeFolderLink(work + L"\\stage\\linked", folders.elsewhere);
    const std::string error = ErrorOf([&] { RemoveUpdateWorkFolder(folders.real); });
    // No error means the link itself could be removed, and then the whole work folder must be
    // gone. Otherwise the failure has to be a removal error.
    if (error.empty())
        EXPECT_FALSE(vantreltest::Exists(work));
    else
        EXPECT_EQ(error.rfind("remove_all: ", 0), 0u) << error;
    // The closing quote ties the error to a path that ends in the link, so a removal that stopped
    // anywhere else fails the test.
    EXPECT_TRUE(error.empty() || error.find("linked\"") != std::string::npos) << error;
    EXPECT_EQ(FolderEntries(folders.elsewhere), std::vector<std::wstring>{L"kept.dll"});
    EXPECT_EQ(ReadBytes(folders.elsewhere + L"\\kept.dll"), "not ours");
}

TEST(UpdateWorkFolder, AWorkFolderThatIsALinkIsNotRemoved) {
    FolderWithLink folders;
    // Here the work folder itself is the link, so the removal must refuse at the top, before it
    // lists or deletes anything.
    vantreltest::MakeFolderLink(UpdateWorkFolder(folders.real), folders.elsewhere);
    EXPECT_EQ(ErrorOf([&] { RemoveUpdateWorkFolder(folders.real); }), kRegularFolders);
    EXPECT_EQ(ReadBytes(folders.elsewhere + L"\\kept.dll"), "not ours");
}

TEST(UpdateWorkFolder, ReadOnlyEntriesGoAndTheInstalledFilesTheyLinkToStayReadOnly) {
    TempFolder temp;
    const std::wstring work = UpdateWorkFolder(temp.Path());
    CreateDirectoryW(work.c_str(), nullptr);
    CreateDirectoryW((work + L"\\stage").c_str(), nullptr);
    const std::wstring installed = temp / L"ggml.dll";
    WriteBytes(installed, "installed");
    SetFileAttributesW(installed.c_str(), FILE_ATTRIBUTE_READONLY);
    // The read-only attribute belongs to the file and not to one of its names. Clearing it to
    // delete the staged name clears it for the installed file too, so the removal must leave it
    // set again afterwards.
    ASSERT_TRUE(CreateHardLinkW((work + L"\\stage\\ggml.dll").c_str(), installed.c_str(), nullptr));
    WriteBytes(work + L"\\stage\\copy.dll", "copied");
    // A read-only file with no other name, so the removal has to cope with both kinds.
    SetFileAttributesW((work + L"\\stage\\copy.dll").c_str(), FILE_ATTRIBUTE_READONLY);

    RemoveUpdateWorkFolder(temp.Path());
    EXPECT_FALSE(vantreltest::Exists(work));
    EXPECT_EQ(ReadBytes(installed), "installed");
    EXPECT_NE(GetFileAttributesW(installed.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    // Back to one name: the staged link is gone and the installed file remains.
    EXPECT_EQ(LinkCount(installed), 1u);
}

TEST(UpdateWorkFolder, AHeldEntryStaysAloneAndLeftoversGoQuietlyOnceItIsFree) {
    TempFolder temp;
    const std::wstring work = UpdateWorkFolder(temp.Path());
    CreateDirectoryW(work.c_str(), nullptr);
    CreateDirectoryW((work + L"\\stage").c_str(), nullptr);
    CreateDirectoryW((work + L"\\backup").c_str(), nullptr);
    WriteBytes(work + L"\\stage\\held.exe", "running");
    WriteBytes(work + L"\\stage\\other.dll", "staged");
    WriteBytes(work + L"\\backup\\old.dll", "backed up");
    {
        HeldFile held(work + L"\\stage\\held.exe");
        // The removal goes on past an entry it cannot delete and reports the failure afterwards.
        // In the end only held.exe and the folders above it are left.
        const std::string error = ErrorOf([&] { RemoveUpdateWorkFolder(temp.Path()); });
        EXPECT_EQ(error.rfind("remove_all: ", 0), 0u) << error;
        EXPECT_NE(error.find("held.exe\""), std::string::npos) << error;
        // Everything else went.
        EXPECT_EQ(FolderEntries(work), std::vector<std::wstring>{L"stage"});
        EXPECT_EQ(FolderEntries(work + L"\\stage"), std::vector<std::wstring>{L"held.exe"});
        // Meets the same held file but must not throw: no ErrorOf surrounds it, so an exception
        // would fail the test. This is how it differs from RemoveUpdateWorkFolder.
        RemoveUpdateLeftovers(temp.Path());
        EXPECT_TRUE(vantreltest::Exists(work + L"\\stage\\held.exe"));
    }
    RemoveUpdateLeftovers(temp.Path());
    // The installation held nothing but the work folder, so an empty listing shows that the folder
    // itself went as well as its contents.
    EXPECT_TRUE(FolderEntries(temp.Path()).empty());
    // Nothing left: nothing to do, and nothing to say.
    RemoveUpdateLeftovers(temp.Path());
}

TEST(UpdateWorkFolder, AFileThatCannotBeRemovedIsAFileSystemError) {
    TempFolder temp;
    const std::wstring work = UpdateWorkFolder(temp.Path());
    CreateDirectoryW(work.c_str(), nullptr);
    WriteBytes(work + L"\\journal.dat", "VANTREL-TRANSACTION-1\n");
    // Declared after the temporary folder and so released before it, which lets the folder be
    // cleaned up when the test ends.
    HeldFile held(work + L"\\journal.dat");
    const std::string error = ErrorOf([&] { RemoveUpdateWorkFolder(temp.Path()); });
    EXPECT_EQ(error.rfind("remove_all: ", 0), 0u) << error;
    // The message must name the file that could not be removed, so that a user can tell what is in
    // the way.
    EXPECT_NE(error.find("journal.dat\""), std::string::npos) << error;
}
