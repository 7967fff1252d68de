// The file work an elevated program does by handle: one name at a time from a
// held folder, links seen and never followed, and the installation lock that
// every spelling of one folder shares.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "common/InstallationLock.h"
#include "common/RelativeFiles.h"
#include "common/Text.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace vantrel;
using vantreltest::Exists;
using vantreltest::ReadBytes;
using vantreltest::TempFolder;
using vantreltest::WriteBytes;

UniqueFile HoldFolder(const std::wstring& path) {
    FolderChain chain;
    EXPECT_EQ(OpenFolderChain(path, FolderSharing::kWorkFolder, chain), ERROR_SUCCESS)
        << WideToUtf8(path);
    return std::move(chain.folder);
}

constexpr EntryOpen kNewFile{GENERIC_WRITE | DELETE, 0, FILE_CREATE, FILE_NON_DIRECTORY_FILE};

TEST(OpenFolderChain, RefusesALinkAnywhereOnTheWayAndAPathThatIsNotAbsolute) {
    TempFolder temp;
    const std::wstring real = temp / L"real";
    ASSERT_TRUE(CreateDirectoryW(real.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((real + L"\\inner").c_str(), nullptr));
    vantreltest::MakeFolderLink(temp / L"link", real);

    struct Case {
        std::wstring path;
        DWORD error;
    };
    const Case cases[] = {
        {real + L"\\inner", ERROR_SUCCESS},
        {real + L"\\.\\inner\\..\\inner\\", ERROR_SUCCESS},
        {temp / L"link", kReparsePointEncountered},
        {temp / L"link\\inner", kReparsePointEncountered},
        {temp / L"missing", ERROR_FILE_NOT_FOUND},
        {temp / L"missing\\below", ERROR_PATH_NOT_FOUND},
        {L"relative\\folder", ERROR_BAD_PATHNAME},
        {L"\\\\?\\C:\\folder", ERROR_BAD_PATHNAME},
    };
    for (const Case& each : cases) {
        FolderChain chain;
        EXPECT_EQ(OpenFolderChain(each.path, FolderSharing::kWorkFolder, chain), each.error)
            << WideToUtf8(each.path);
        EXPECT_EQ(static_cast<bool>(chain.folder), each.error == ERROR_SUCCESS);
    }
}

TEST(OpenFolderChain, AHeldWorkFolderCanBeNeitherRenamedNorOpenedForWriting) {
    TempFolder temp;
    const std::wstring folder = temp / L"work";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const UniqueFile held = HoldFolder(folder);
    EXPECT_FALSE(MoveFileW(folder.c_str(), (temp / L"moved").c_str()));
    // Making an empty folder a mount point needs write access to it.
    const UniqueFile writer(CreateFileW(folder.c_str(), FILE_WRITE_ATTRIBUTES | FILE_WRITE_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                        nullptr));
    EXPECT_FALSE(writer);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(Exists(folder));
}

TEST(OpenFolderChain, WalksShareTheFoldersOnTheWayAndPassAHeldWorkFolder) {
    TempFolder temp;
    const std::wstring work = temp / L"work";
    ASSERT_TRUE(CreateDirectoryW(work.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((work + L"\\inner").c_str(), nullptr));
    FolderChain held;
    ASSERT_EQ(OpenFolderChain(work, FolderSharing::kWorkFolder, held), ERROR_SUCCESS);
    for (const std::wstring& path : {temp.Path(), work + L"\\inner", work}) {
        FolderChain walk;
        EXPECT_EQ(OpenFolderChain(path, FolderSharing::kFolderOnTheWay, walk), ERROR_SUCCESS)
            << WideToUtf8(path);
    }
    // One holder at a time for the folder the work happens in.
    FolderChain second;
    EXPECT_EQ(OpenFolderChain(work, FolderSharing::kWorkFolder, second),
              static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

TEST(OpenEntry, CreatesRenamesLinksAndDeletesOneNameOfTheHeldFolder) {
    TempFolder temp;
    const std::wstring from = temp / L"from";
    const std::wstring to = temp / L"to";
    ASSERT_TRUE(CreateDirectoryW(from.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(to.c_str(), nullptr));
    WriteBytes(to + L"\\target.dll", "old");
    const UniqueFile fromFolder = HoldFolder(from);
    const UniqueFile toFolder = HoldFolder(to);

    UniqueFile file;
    bool created = false;
    ASSERT_EQ(OpenEntry(fromFolder.get(), L"new.dll", kNewFile, file, &created), ERROR_SUCCESS);
    EXPECT_TRUE(created);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file.get(), "new", 3, &written, nullptr));
    EXPECT_EQ(LinkEntry(file.get(), fromFolder.get(), L"second.dll"), ERROR_SUCCESS);
    EXPECT_EQ(RenameEntry(file.get(), toFolder.get(), L"target.dll", false),
              static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(RenameEntry(file.get(), toFolder.get(), L"target.dll", true), ERROR_SUCCESS);
    EXPECT_EQ(FlushFolder(toFolder.get()), ERROR_SUCCESS);
    file.reset();
    EXPECT_EQ(ReadBytes(to + L"\\target.dll"), "new");
    EXPECT_EQ(ReadBytes(from + L"\\second.dll"), "new");
    EXPECT_FALSE(Exists(from + L"\\new.dll"));

    ASSERT_TRUE(SetFileAttributesW((from + L"\\second.dll").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(DeleteEntry(fromFolder.get(), L"second.dll"), ERROR_SUCCESS);
    EXPECT_FALSE(Exists(from + L"\\second.dll"));
    EXPECT_EQ(DeleteEntry(fromFolder.get(), L"second.dll"),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    std::vector<FolderEntry> entries;
    ASSERT_EQ(ListFolder(toFolder.get(), entries), ERROR_SUCCESS);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, L"target.dll");
}

TEST(OpenEntry, SeesALinkAsItselfAndDeletesOnlyTheLink) {
    TempFolder temp;
    const std::wstring outside = temp / L"outside";
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    WriteBytes(outside + L"\\canary.dll", "canary");
    const std::wstring folder = temp / L"folder";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    vantreltest::MakeFolderLink(folder + L"\\planted", outside);
    const UniqueFile held = HoldFolder(folder);

    UniqueFile entry;
    EXPECT_EQ(OpenEntry(held.get(), L"planted", {GENERIC_READ, FILE_SHARE_READ, FILE_OPEN}, entry),
              kReparsePointEncountered);
    EXPECT_FALSE(entry);
    for (const wchar_t* name : {L"planted\\canary.dll", L"..", L".", L"", L"a:stream"})
        EXPECT_EQ(OpenEntry(held.get(), name, kNewFile, entry),
                  static_cast<DWORD>(ERROR_INVALID_NAME))
            << WideToUtf8(name);
    // Looking at one name leaves the next look, and a listing, unaffected.
    WriteBytes(folder + L"\\plain.dll", "plain");
    EXPECT_EQ(
        OpenEntry(held.get(), L"plain.dll", {GENERIC_READ, FILE_SHARE_READ, FILE_OPEN}, entry),
        ERROR_SUCCESS);
    entry.reset();
    std::vector<FolderEntry> entries;
    ASSERT_EQ(ListFolder(held.get(), entries), ERROR_SUCCESS);
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_EQ(OpenEntry(held.get(), L"planted", {GENERIC_READ, FILE_SHARE_READ, FILE_OPEN}, entry),
              kReparsePointEncountered);
    // Windows opens and deletes the link itself. Wine follows a link to a
    // folder whatever it is told, so the deletion refuses there instead.
    const DWORD deleted = DeleteEntry(held.get(), L"planted");
    EXPECT_TRUE(deleted == ERROR_SUCCESS || deleted == kReparsePointEncountered) << deleted;
    EXPECT_EQ(Exists(folder + L"\\planted"), deleted != ERROR_SUCCESS);
    EXPECT_EQ(ReadBytes(outside + L"\\canary.dll"), "canary");
}

std::wstring LockNameOf(const std::wstring& spelling) {
    FolderChain chain;
    EXPECT_EQ(OpenFolderChain(spelling, FolderSharing::kFolderOnTheWay, chain), ERROR_SUCCESS)
        << WideToUtf8(spelling);
    FileIdentity identity;
    EXPECT_EQ(IdentityOf(chain.folder.get(), identity), ERROR_SUCCESS);
    return InstallationLockName(identity);
}

TEST(InstallationLockName, EverySpellingOfOneFolderTakesTheSameGlobalLock) {
    TempFolder temp;
    const std::wstring folder = temp / L"Vantrel Tessivo Server";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    std::vector<wchar_t> shortName(MAX_PATH);
    const DWORD length =
        GetShortPathNameW(folder.c_str(), shortName.data(), static_cast<DWORD>(shortName.size()));
    ASSERT_GT(length, 0u);
    const std::wstring shortFolder(shortName.data(), length);
    ASSERT_NE(shortFolder, folder) << "the volume keeps no short names";
    const std::wstring lock = LockNameOf(folder);
    EXPECT_TRUE(lock.starts_with(L"Global\\")) << WideToUtf8(lock);
    for (const std::wstring& spelling : {shortFolder, shortFolder + L"\\", folder + L"\\.\\"})
        EXPECT_EQ(LockNameOf(spelling), lock) << WideToUtf8(spelling);
    EXPECT_NE(LockNameOf(temp.Path()), lock);
}

TEST(InstallationLockName, ADriveAliasOfTheFolderTakesTheSameLock) {
    TempFolder temp;
    const std::wstring folder = temp / L"aliased";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    // A drive letter for the folder's parent, as `subst` makes one: on this
    // platform a drive is a link in the prefix's device folder.
    const vantreltest::DriveAlias alias(L'r', temp.Path());
    ASSERT_TRUE(Exists(L"R:\\aliased")) << "the alias does not reach the folder";
    EXPECT_EQ(LockNameOf(L"R:\\aliased"), LockNameOf(folder));
}

TEST(LockInstallation, ASecondTakerWaitsThenSaysTheCallersSentence) {
    TempFolder temp;
    const UniqueFile folder = HoldFolder(temp.Path());
    constexpr InstallationLockRules kRules{200, "Another program is changing this folder."};
    const InstallationLock first = LockInstallation(folder.get(), kRules);
    ASSERT_TRUE(first);
    std::string refused;
    // A lock belongs to a thread: the second taker is another one.
    std::thread([&] {
        refused = vantreltest::ErrorOf([&] { LockInstallation(folder.get(), kRules); });
    }).join();
    EXPECT_EQ(refused, kRules.busy);
}

}  // namespace
