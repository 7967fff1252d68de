#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/InstallFolder.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "setup/InstallerMessages.h"
#include "tests/support/ImportHook.h"
#include "tests/support/TestSupport.h"

using namespace vantrel;
using vantreltest::ErrorOf;
using vantreltest::StandIn;
using vantreltest::TempFolder;

namespace {

constexpr char kAccepted[] = "";
constexpr char kDriveRoot[] = "Choose a complete application folder, not a drive root.";
constexpr char kLinks[] = "Choose a regular installation path without folder links.";
constexpr char kOtherEdition[] =
    "This folder belongs to another Vantrel edition. Choose a separate folder for this app.";

constexpr char kSystemFolder[] =
    "Choose a separate folder for this app, not the Windows, Program Files or user profile folder "
    "itself.";

constexpr char kMarker[] = "Vantrel server ID installation v1\n";
constexpr char kLegacyMarker[] = "Vantrel customer installation v5.2\n";
constexpr char kJournalHeader[] = "VANTREL-TRANSACTION-1\n";

std::string Check(const std::wstring& folder) {
    return ErrorOf([&] { CheckInstallationFolder(folder, kInstallerFolder); });
}

std::string Program(const std::wstring& version) {
    return vantreltest::ReadBytes(StandIn(version));
}

void MakeFolder(const std::wstring& path) {
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
}

}  // namespace

TEST(InstallationFolderShape, DriveRootsAndRelativePathsAreRefused) {
    for (const wchar_t* folder :
         {L"C:\\", L"C:/", L"C:\\\\", L"C:\\Apps\\..", L"C:\\Apps\\..\\", L"C:\\.",
          L"C:\\Apps\\X\\..\\..", L"C:", L"C:Apps", L"Apps\\X", L"\\Apps\\X", L""})
        EXPECT_EQ(Check(folder), kDriveRoot) << folder;
}

// An installation writes its files with replace-existing: in System32 it
// would replace the system's own runtime libraries.
TEST(InstallationFolderShape, TheSystemsOwnFoldersAreRefusedInAnySpelling) {
    const std::wstring windows = vantreltest::KnownFolder(FOLDERID_Windows);
    const std::wstring programFiles = vantreltest::KnownFolder(FOLDERID_ProgramFilesX64);
    const std::wstring profile = vantreltest::KnownFolder(FOLDERID_Profile);
    for (const std::wstring& folder :
         {windows, windows + L"\\System32", windows + L"\\system32\\", windows + L"\\SysWOW64",
          programFiles, programFiles + L"\\Vantrel\\..",
          vantreltest::KnownFolder(FOLDERID_ProgramFilesX86), profile, ParentFolder(profile)})
        EXPECT_EQ(Check(folder), kSystemFolder) << WideToUtf8(folder);
    // Folders of their own inside them are the usual places.
    for (const std::wstring& folder :
         {programFiles + L"\\Vantrel Tessivo Server", profile + L"\\Vantrel Tessivo Server"})
        EXPECT_EQ(Check(folder), kAccepted) << WideToUtf8(folder);
}

TEST(InstallationFolderShape, NewEmptyAndUnrelatedFoldersAreAcceptedAndLeftAlone) {
    TempFolder temp;
    MakeFolder(temp / L"Empty");
    MakeFolder(temp / L"Unrelated");
    vantreltest::WriteBytes(temp / L"Unrelated\\notes.txt", "not an installation");
    vantreltest::WriteBytes(temp / L"Unrelated\\Other.exe", Program(L"6.0.0.0"));

    for (const std::wstring& folder :
         {temp / L"New", temp / L"New\\Deeper", temp / L"Empty", temp / L"Empty\\",
          temp / L"Unrelated", temp / L"Empty\\..\\Unrelated"})
        EXPECT_EQ(Check(folder), kAccepted) << folder;
    EXPECT_FALSE(vantreltest::Exists(temp / L"New"));
    EXPECT_EQ(vantreltest::FolderEntries(temp / L"Empty"), std::vector<std::wstring>{});
}

// Wine shows a host symbolic link to a folder as a directory reparse point,
// as Windows shows a junction.
TEST(InstallationFolderLinks, AnyFolderLinkOnThePathIsRefusedEvenBelowMissingFolders) {
    TempFolder temp;
    MakeFolder(temp / L"Target");
    vantreltest::MakeFolderLink(temp / L"Link", temp / L"Target");

    for (const std::wstring& folder :
         {temp / L"Link", temp / L"Link\\App", temp / L"Link\\App\\Deeper"})
        EXPECT_EQ(Check(folder), kLinks) << folder;
    EXPECT_EQ(Check(temp / L"Target\\App"), kAccepted);
}

TEST(InstallationFolderEvidence, OnlyThisEditionOrProvenLegacyInstallationsAreAccepted) {
    const std::string legacyProgram = Program(L"5.31.0.0");
    const std::string newerProgram = Program(L"6.0.0.0");
    const std::string release780 = "VANTREL-RELEASE-1\nversion=7.80\nedition=server-id\n";
    struct File {
        std::wstring name;
        std::string bytes;
    };
    struct Case {
        const char* what;
        std::vector<File> files;
        const char* expected;
    };
    const File marker{L"vantrel-install.marker", kMarker};
    const File legacy{L"vantrel-install.marker", kLegacyMarker};
    const File journal{L".vantrel-update\\journal.dat",
                       std::string(kJournalHeader) + "more journal text\n"};
    const File legacyBackup{L".vantrel-update\\backup\\Vantrel Tessivo.exe", legacyProgram};
    const File newerBackup{L".vantrel-update\\backup\\Vantrel Tessivo.exe", newerProgram};
    const File mainProgram{L"Vantrel Tessivo.exe", newerProgram};
    const auto release = [](std::string text) {
        return File{L"vantrel-release.dat", std::move(text)};
    };

    const std::vector<Case> cases = {
        {"main program without marker", {mainProgram}, kOtherEdition},
        {"empty marker file and main program",
         {{L"vantrel-install.marker", ""}, mainProgram},
         kOtherEdition},
        {"empty marker file alone", {{L"vantrel-install.marker", ""}}, kAccepted},
        {"this edition's marker", {marker}, kAccepted},
        {"this edition's marker and main program", {marker, mainProgram}, kAccepted},
        {"marker with CR LF",
         {{L"vantrel-install.marker", "Vantrel server ID installation v1\r\n"}},
         kOtherEdition},
        {"marker without line feed",
         {{L"vantrel-install.marker", "Vantrel server ID installation v1"}},
         kOtherEdition},
        {"marker with trailing space",
         {{L"vantrel-install.marker", std::string(kMarker) + " "}},
         kOtherEdition},
        {"marker with BOM",
         {{L"vantrel-install.marker", "\xEF\xBB\xBF" + std::string(kMarker)}},
         kOtherEdition},
        {"marker twice",
         {{L"vantrel-install.marker", std::string(kMarker) + kMarker}},
         kOtherEdition},
        {"legacy marker alone", {legacy, mainProgram}, kOtherEdition},
        {"legacy marker, release 7.80 of this edition",
         {legacy, mainProgram, release(release780 + "abc  x\n")},
         kAccepted},
        {"legacy marker with one more byte, release of this edition",
         {{L"vantrel-install.marker", std::string(kLegacyMarker) + " "}, release(release780)},
         kOtherEdition},
        {"legacy marker, release 5.40",
         {legacy, release("VANTREL-RELEASE-1\nversion=5.40\nedition=server-id\n")},
         kOtherEdition},
        {"legacy marker, release 5.3 is not legacy",
         {legacy, release("VANTREL-RELEASE-1\nversion=5.3\nedition=server-id\n")},
         kAccepted},
        {"legacy marker, another edition",
         {legacy, release("VANTREL-RELEASE-1\nversion=7.80\nedition=client-id\n")},
         kOtherEdition},
        {"legacy marker, edition line without line feed",
         {legacy, release("VANTREL-RELEASE-1\nversion=7.80\nedition=server-id")},
         kOtherEdition},
        {"legacy marker, empty version",
         {legacy, release("VANTREL-RELEASE-1\nversion=\nedition=server-id\n")},
         kOtherEdition},
        {"legacy marker, version line never ends",
         {legacy, release("VANTREL-RELEASE-1\nversion=7.80")},
         kOtherEdition},
        {"legacy marker, CR LF release",
         {legacy, release("VANTREL-RELEASE-1\r\nversion=7.80\r\nedition=server-id\r\n")},
         kOtherEdition},
        {"legacy marker, interrupted update with 5.31 backup",
         {legacy, journal, legacyBackup},
         kAccepted},
        {"legacy marker, interrupted update with 6.0 backup",
         {legacy, journal, newerBackup},
         kOtherEdition},
        {"legacy marker, 6.0 backup but release of this edition",
         {legacy, journal, newerBackup, release(release780)},
         kAccepted},
        {"legacy marker, 5.31 backup without journal", {legacy, legacyBackup}, kOtherEdition},
        {"legacy marker, 5.31 backup, journal of another format",
         {legacy, {L".vantrel-update\\journal.dat", "VANTREL-TRANSACTION-2\n"}, legacyBackup},
         kOtherEdition},
        {"legacy marker, 5.31 backup, journal one byte short",
         {legacy, {L".vantrel-update\\journal.dat", "VANTREL-TRANSACTION-1"}, legacyBackup},
         kOtherEdition},
    };
    for (const Case& c : cases) {
        TempFolder temp;
        MakeFolder(temp / L".vantrel-update");
        MakeFolder(temp / L".vantrel-update\\backup");
        for (const File& file : c.files)
            vantreltest::WriteBytes(temp / file.name, file.bytes);
        EXPECT_EQ(Check(temp.Path()), c.expected) << c.what;
    }
}

namespace {

std::uint64_t bytesRead = 0;
vantreltest::ImportHook* readHook = nullptr;

BOOL WINAPI CountedReadFile(HANDLE file, LPVOID buffer, DWORD wanted, LPDWORD read,
                            LPOVERLAPPED overlapped) {
    const BOOL done =
        readHook->Original<decltype(&ReadFile)>()(file, buffer, wanted, read, overlapped);
    if (done && read)
        bytesRead += *read;
    return done;
}

}  // namespace

// The folder is not ours: a release manifest of any size costs no more than
// the largest a manifest may be, and its first lines still decide.
TEST(InstallationFolderEvidence, OversizedReleaseManifestIsReadOnlyUpToItsLimit) {
    TempFolder temp;
    vantreltest::WriteBytes(temp / L"vantrel-install.marker", kLegacyMarker);
    const std::string header = "VANTREL-RELEASE-1\nversion=7.80\nedition=server-id\n";
    vantreltest::WriteBytes(temp / L"vantrel-release.dat",
                            header + std::string(8 * 1024 * 1024, 'x'));
    vantreltest::ImportHook hook(L"kernel32.dll", "ReadFile",
                                 reinterpret_cast<void*>(&CountedReadFile));
    readHook = &hook;
    bytesRead = 0;
    EXPECT_EQ(Check(temp.Path()), kAccepted);
    // The manifest's limit, and the marker's 36 bytes at most.
    EXPECT_LE(bytesRead, 65536u + 36u);
    readHook = nullptr;
}

TEST(InstallationMarker, OnlyTheExactMarkerCounts) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {kMarker, true},
        {"Vantrel server ID installation v1\r\n", false},
        {"Vantrel server ID installation v1", false},
        {std::string(kMarker) + "\n", false},
        {kLegacyMarker, false},
        {"", false},
    };
    for (const auto& [content, expected] : cases) {
        TempFolder temp;
        vantreltest::WriteBytes(temp / L"vantrel-install.marker", content);
        EXPECT_EQ(HasInstallationMarker(temp.Path()), expected) << content;
    }
    TempFolder empty;
    EXPECT_FALSE(HasInstallationMarker(empty.Path()));
    EXPECT_FALSE(HasInstallationMarker(empty / L"missing"));
}

TEST(LegacyAppVersion, OnlyFileVersions5_31To5_55AreLegacy) {
    TempFolder temp;
    const std::vector<std::pair<std::wstring, bool>> cases = {
        {StandIn(L"5.31.0.0"), true},     {StandIn(L"5.55.9.9"), true},
        {StandIn(L"5.30.9.9"), false},    {StandIn(L"5.56.0.0"), false},
        {StandIn(L"6.0.0.0"), false},     {StandIn(L"7.80.0.0"), false},
        {StandIn(L"unversioned"), false}, {temp / L"missing.exe", false},
    };
    for (const auto& [program, expected] : cases)
        EXPECT_EQ(IsLegacyAppVersion(program), expected) << program;

    vantreltest::WriteBytes(temp / L"text.exe", "not a program");
    EXPECT_FALSE(IsLegacyAppVersion(temp / L"text.exe"));
}

// The fixture programs are what the version and payload rules are tested on:
// make sure they are what the build promised.
TEST(StandInProgram, CarriesTheRequestedVersionSizeAndProbeExit) {
    struct Case {
        const wchar_t* version;
        DWORD ms;
        DWORD ls;
    };
    for (const Case& c :
         {Case{L"5.30.9.9", 0x0005001E, 0x00090009}, Case{L"7.80.0.0", 0x00070050, 0}}) {
        const std::wstring program = StandIn(c.version);
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
        ASSERT_NE(size, 0u) << program;
        std::vector<BYTE> buffer(size);
        ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, buffer.data()));
        void* value = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(buffer.data(), L"\\", &value, &length));
        const auto* info = static_cast<const VS_FIXEDFILEINFO*>(value);
        EXPECT_EQ(info->dwFileVersionMS, c.ms);
        EXPECT_EQ(info->dwFileVersionLS, c.ls);
        EXPECT_EQ(info->dwProductVersionMS, c.ms);
        EXPECT_GE(vantreltest::ReadBytes(program).size(), 65536u);
        EXPECT_EQ(vantreltest::RunProcess(L"\"" + program + L"\" --version-probe"), 0u);
    }
    DWORD ignored = 0;
    EXPECT_EQ(GetFileVersionInfoSizeW(StandIn(L"unversioned").c_str(), &ignored), 0u);
}
