// The verdict on real security descriptors, written as SDDL: which folders
// only administrators can change, and so may have an elevated copy work in
// them. The test platform reports every real folder as the user's, so the
// table stands in for the descriptors a Windows machine has.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>
#include <shlobj.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/FolderSecurity.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/UniqueHandle.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace vantrel;

// The SIDs the table names by a placeholder: TrustedInstaller, a standard
// user, and all application packages.
const std::pair<std::wstring_view, std::wstring_view> kPlaceholders[] = {
    {L"{TI}", L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"},
    {L"{USER}", L"S-1-5-21-1004336348-1177238915-682003330-1001"},
    {L"{APPS}", L"S-1-15-2-1"},
};

std::wstring Expand(std::wstring sddl) {
    for (const auto& [placeholder, sid] : kPlaceholders)
        for (std::size_t at = sddl.find(placeholder); at != std::wstring::npos;
             at = sddl.find(placeholder, at + sid.size()))
            sddl.replace(at, placeholder.size(), sid);
    return sddl;
}

struct Row {
    const char* what;
    const wchar_t* sddl;
    bool asTarget;  // the installation folder itself may be changed only by administrators
    bool asAbove;   // as a folder above it
};

const Row kRows[] = {
    {"Program Files as Windows installs it",
     L"O:{TI}G:{TI}D:PAI(A;;FA;;;{TI})(A;CIIO;GA;;;{TI})(A;;0x1301bf;;;SY)"
     L"(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)(A;;0x1200a9;;;BU)"
     L"(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)(A;;0x1200a9;;;{APPS})(A;OICIIO;GXGR;;;{APPS})",
     true, true},
    {"a folder an administrator made in Program Files (inherited)",
     L"O:BAD:AI(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;OICIIOID;GA;;;SY)(A;OICIID;0x1200a9;;;BU)"
     L"(A;OICIIOID;GA;;;CO)",
     true, true},
    {"a folder an administrator made in a drive root: Authenticated Users may modify",
     L"O:BAD:AI(A;ID;FA;;;BA)(A;OICIIOID;GA;;;BA)(A;ID;FA;;;SY)(A;OICIIOID;GA;;;SY)"
     L"(A;OICIID;0x1200a9;;;BU)(A;ID;0x1301bf;;;AU)(A;OICIIOID;SDGXGWGR;;;AU)",
     false, false},
    {"the drive root: Authenticated Users may only add folders",
     L"O:{TI}D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)"
     L"(A;OICIIO;SDGXGWGR;;;AU)(A;;0x4;;;AU)",
     false, true},
    {"a folder made and owned by the user",
     L"O:{USER}D:P(A;OICI;FA;;;{USER})(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false, false},
    {"the user's folder with a deny entry for creating files",
     L"O:{USER}D:P(D;;0x2;;;{USER})(A;OICI;FA;;;{USER})(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false,
     false},
    {"Everyone may write", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;;FW;;;WD)", false, true},
    {"Users may create files", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;;0x2;;;BU)", false,
     true},
    {"Users may delete the folder", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;;SD;;;BU)", false,
     false},
    {"Users may delete its children", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;;0x40;;;BU)",
     false, false},
    {"Users may change its permissions", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;;WD;;;BU)",
     false, false},
    {"Users have everything through a generic right", L"O:BAD:P(A;OICI;FA;;;BA)(A;;GA;;;BU)", false,
     false},
    {"CREATOR OWNER with full control, inherit-only",
     L"O:BAD:P(A;;FA;;;BA)(A;OICIIO;FA;;;CO)(A;;0x1200a9;;;BU)", true, true},
    {"an inherit-only entry giving Users write", L"O:BAD:P(A;;FA;;;BA)(A;OICIIO;GW;;;BU)", true,
     true},
    {"a folder owned by TrustedInstaller",
     L"O:{TI}D:P(A;;FA;;;{TI})(A;;0x1200a9;;;BU)(A;;0x1200a9;;;SY)", true, true},
};

TEST(OnlyAdministratorsCanChange, JudgesEachDescriptorAsTheFolderAndAsAFolderAboveIt) {
    for (const Row& row : kRows) {
        UniqueHandle<LocalMemoryTraits<PSECURITY_DESCRIPTOR>> descriptor;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
            Expand(row.sddl).c_str(), SDDL_REVISION_1, descriptor.put(), nullptr))
            << row.what << ": error " << GetLastError();
        EXPECT_EQ(OnlyAdministratorsCanChange(descriptor.get(), FolderRole::kTarget), row.asTarget)
            << row.what;
        EXPECT_EQ(OnlyAdministratorsCanChange(descriptor.get(), FolderRole::kAbove), row.asAbove)
            << row.what;
    }
}

// An elevated process that did not ask elevation for a folder may also
// trust its own account there: the administrator who approved it owns the
// folder. Another user's folder stays refused, however few rights it gives.
TEST(OnlyAdministratorsCanChange, TrustsThisAccountOnlyWhereAskedAndNoOtherUser) {
    UniqueHandle<LocalMemoryTraits<PSID>> user, otherUser;
    ASSERT_TRUE(ConvertStringSidToSidW(Expand(L"{USER}").c_str(), user.put()));
    ASSERT_TRUE(
        ConvertStringSidToSidW(L"S-1-5-21-1004336348-1177238915-682003330-1002", otherUser.put()));
    struct AccountRow {
        const char* what;
        const wchar_t* sddl;
        bool forThisUser;   // the verdict as the folder itself when {USER} runs this process
        bool forOtherUser;  // the same when another account runs it
    };
    const AccountRow rows[] = {
        {"a folder made and owned by the user",
         L"O:{USER}D:P(A;OICI;FA;;;{USER})(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", true, false},
        {"an administrators' folder the user may write",
         L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;;FW;;;{USER})", true, false},
        {"the user's folder that Users may write too",
         L"O:{USER}D:P(A;OICI;FA;;;{USER})(A;;0x2;;;BU)", false, false},
        {"Program Files as Windows installs it",
         L"O:{TI}D:PAI(A;;FA;;;{TI})(A;;0x1301bf;;;SY)(A;;0x1301bf;;;BA)(A;;0x1200a9;;;BU)", true,
         true},
    };
    for (const AccountRow& row : rows) {
        UniqueHandle<LocalMemoryTraits<PSECURITY_DESCRIPTOR>> descriptor;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
            Expand(row.sddl).c_str(), SDDL_REVISION_1, descriptor.put(), nullptr))
            << row.what;
        EXPECT_EQ(OnlyAdministratorsCanChange(descriptor.get(), FolderRole::kTarget, user.get()),
                  row.forThisUser)
            << row.what;
        EXPECT_EQ(
            OnlyAdministratorsCanChange(descriptor.get(), FolderRole::kTarget, otherUser.get()),
            row.forOtherUser)
            << row.what;
    }
}

TEST(OnlyAdministratorsCanChange, ANullDaclLetsEveryoneDoEverything) {
    SECURITY_DESCRIPTOR descriptor{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    UniqueHandle<LocalMemoryTraits<PSID>> administrators;
    ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-32-544", administrators.put()));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&descriptor, administrators.get(), FALSE));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
    EXPECT_FALSE(OnlyAdministratorsCanChange(&descriptor, FolderRole::kTarget));
    EXPECT_FALSE(OnlyAdministratorsCanChange(&descriptor, FolderRole::kAbove));
}

TEST(HoldAdministratorFolder, RefusesTheUsersOwnFolders) {
    // This platform reports every folder as owned by the user, so every one
    // is refused here; the shipped programs read the real descriptor.
    vantreltest::TempFolder temp;
    EXPECT_FALSE(HoldAdministratorFolder(temp.Path()));
    EXPECT_FALSE(HoldAdministratorFolder(temp / L"not yet\\made"));
    // They are this account's own, which an elevated process that was not
    // started for them may trust.
    EXPECT_TRUE(
        HoldAdministratorFolder(temp.Path(), FolderChangers::kAdministratorsAndThisAccount));
    EXPECT_TRUE(HoldAdministratorFolder(temp / L"not yet\\made",
                                        FolderChangers::kAdministratorsAndThisAccount));
}

std::wstring KnownFolder(const KNOWNFOLDERID& id) {
    UniqueCoTaskString path;
    EXPECT_TRUE(SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, path.put())));
    return path ? std::wstring(path.get()) : std::wstring();
}

TEST(IsSystemFolder, KnowsTheSystemsFoldersInEverySpelling) {
    const std::wstring windows = KnownFolder(FOLDERID_Windows);
    const std::wstring programFiles = KnownFolder(FOLDERID_ProgramFiles);
    const std::wstring profile = KnownFolder(FOLDERID_Profile);
    std::vector<wchar_t> shortName(MAX_PATH);
    const DWORD length = GetShortPathNameW(programFiles.c_str(), shortName.data(), MAX_PATH);
    ASSERT_GT(length, 0u);
    for (const std::wstring& folder :
         {windows, windows + L"\\System32", windows + L"\\SYSWOW64\\", programFiles,
          std::wstring(shortName.data(), length), programFiles + L"\\.\\..\\Program Files (x86)",
          profile, ParentFolder(profile)})
        EXPECT_TRUE(IsSystemFolder(folder)) << WideToUtf8(folder);
    vantreltest::TempFolder temp;
    for (const std::wstring& folder :
         {programFiles + L"\\Vantrel Tessivo Server", temp.Path(), windows + L"\\Temp"})
        EXPECT_FALSE(IsSystemFolder(folder)) << WideToUtf8(folder);
}

}  // namespace
