// End-to-end runs of the built "Vantrel Setup.exe" in its command-line modes.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <map>
#include <string>
#include <vector>

#include "common/ComApartment.h"
#include "common/CommandLine.h"
#include "common/Registration.h"
#include "common/Shortcuts.h"
#include "common/SimulationSwitches.h"
#include "common/Text.h"
#include "common/UniqueHandle.h"
#include "setup/InstallerMessages.h"
#include "setup/engine/UserData.h"
#include "tests/support/TestSupport.h"

using namespace vantrel;
using vantreltest::FolderEntries;
using vantreltest::TempFolder;

namespace {

const std::wstring kPayload = vantreltest::PayloadFolder();

std::wstring SetupProgramPath() {
    return vantreltest::ProgramFolder() + L"\\Vantrel Setup.exe";
}

DWORD RunSetup(const std::vector<std::wstring>& arguments,
               const std::wstring& program = SetupProgramPath(),
               std::string* errorOutput = nullptr) {
    std::wstring line = QuoteArgument(program);
    for (const std::wstring& argument : arguments)
        line += L" " + QuoteArgument(argument);
    return vantreltest::RunProcess(line, errorOutput);
}

FILETIME LastWrite(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

constexpr const wchar_t* kPackNames[] = {L"vantrel-photo-230.dll", L"vantrel-photo-240.dll",
                                         L"vantrel-photo-250.dll", L"vantrel-photo-260.dll",
                                         L"vantrel-photo-270.dll", L"vantrel-photo-280.dll"};

// The cache names each pack by its digest.
void CopyPackToCache(const wchar_t* name, const std::wstring& cache) {
    const std::string bytes = vantreltest::ReadBytes(kPayload + L"\\" + name);
    vantreltest::WriteBytes(
        cache + L"\\" + Utf8ToWide(vantreltest::DigestOf(bytes), kInstallerText), bytes);
}

std::wstring DefaultPhotoPackCache() {
    UniqueCoTaskString local;
    SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, local.put());
    const std::wstring cache = std::wstring(local.get()) + L"\\Vantrel Setup Cache\\photo-packs";
    SHCreateDirectoryExW(nullptr, cache.c_str(), nullptr);
    return cache;
}

bool RegistrationExists() {
    UniqueRegKey key;
    return RegOpenKeyExW(HKEY_CURRENT_USER, kRegistrationKey, 0, KEY_READ, key.put()) ==
           ERROR_SUCCESS;
}

// The per-user traces an installation may leave; removed before each case so
// that "nothing was made" can be observed.
void ClearUserState() {
    RegDeleteTreeW(HKEY_CURRENT_USER, kRegistrationKey);
    DeleteFileW(ShortcutPath(false).c_str());
    DeleteFileW(ShortcutPath(true).c_str());
    vantreltest::RemoveTree(UserDataFolder());
}

class SetupProgram : public ::testing::Test {
  protected:
    void SetUp() override { ClearUserState(); }
    void TearDown() override { ClearUserState(); }
    const ComApartment com_;
    TempFolder temp_;
};

}  // namespace

TEST_F(SetupProgram, EmbeddedVerificationPassesWithoutNetworkOrPacks) {
    // The cache is empty and nothing serves the update port.
    const std::wstring verdict = temp_ / L"verdict.txt";
    CreateDirectoryW((temp_ / L"cache").c_str(), nullptr);
    ASSERT_EQ(RunSetup({L"--verify-embedded", verdict, L"--cache-dir", temp_ / L"cache"}), 0u);
    const std::string text = vantreltest::ReadBytes(verdict);
    EXPECT_EQ(text,
              "PASS: compact embedded files, root-signed runtime/photo declarations  "
              "verified without network.\n");
    EXPECT_EQ(text.size(), 96u);
    EXPECT_TRUE(FolderEntries(temp_ / L"cache").empty());
}

TEST_F(SetupProgram, FullVerificationWithLocalPacks) {
    const std::wstring verdict = temp_ / L"verdict.txt";
    ASSERT_EQ(RunSetup({L"--verify", verdict, L"--local-photo-packs", kPayload}), 0u);
    EXPECT_EQ(vantreltest::ReadBytes(verdict),
              "PASS: all 76 customer files, original signed release and photo packs verified.\n");
}

TEST_F(SetupProgram, FullVerificationDownloadsThePacksFromTheUpdateServer) {
    // The packs are published under their digests on the run's HTTPS server.
    const std::wstring state = Utf8ToWide(VANTREL_UPDATE_SERVER_STATE, kInstallerText);
    const std::wstring objects = state + L"\\root\\objects";
    for (const wchar_t* name : kPackNames)
        CopyPackToCache(name, objects);
    vantreltest::WriteBytes(state + L"\\script.jsonl", "");
    vantreltest::WriteBytes(state + L"\\requests.log", "");

    const std::wstring cache = temp_ / L"cache";
    const std::wstring verdict = temp_ / L"verdict.txt";
    EXPECT_EQ(RunSetup({L"--verify", verdict, L"--cache-dir", cache}), 0u);
    EXPECT_EQ(vantreltest::ReadBytes(verdict),
              "PASS: all 76 customer files, original signed release and photo packs verified.\n");
    const std::string requests = vantreltest::ReadBytes(state + L"\\requests.log");
    for (const wchar_t* name : kPackNames) {
        const std::string digest =
            vantreltest::DigestOf(vantreltest::ReadBytes(kPayload + L"\\" + name));
        EXPECT_NE(requests.find("GET\t/objects/" + digest), std::string::npos) << WideToUtf8(name);
        EXPECT_TRUE(vantreltest::Exists(cache + L"\\" + Utf8ToWide(digest, kInstallerText)));
    }
    // A second run finds every pack in the cache and asks for nothing.
    vantreltest::WriteBytes(state + L"\\requests.log", "");
    EXPECT_EQ(RunSetup({L"--verify", verdict, L"--cache-dir", cache}), 0u);
    EXPECT_EQ(vantreltest::ReadBytes(state + L"\\requests.log"), "");
    vantreltest::RemoveTree(objects);
    CreateDirectoryW(objects.c_str(), nullptr);
}

TEST_F(SetupProgram, LibrariesPlantedBesideTheProgramAreNeverLoaded) {
    // A full verification loads all of them that a run without a window
    // needs: the hashing, the packs' download and the unpacking.
    const vantreltest::PlantedLibraries planted(SetupProgramPath(),
                                                vantreltest::PlantedLibraries::kSystemLibraries);
    const std::wstring state = Utf8ToWide(VANTREL_UPDATE_SERVER_STATE, kInstallerText);
    const std::wstring objects = state + L"\\root\\objects";
    for (const wchar_t* name : kPackNames)
        CopyPackToCache(name, objects);
    const std::wstring verdict = temp_ / L"verdict.txt";
    EXPECT_EQ(RunSetup({L"--verify", verdict, L"--cache-dir", temp_ / L"cache"}, planted.Program()),
              0u);
    EXPECT_EQ(vantreltest::ReadBytes(verdict),
              "PASS: all 76 customer files, original signed release and photo packs verified.\n");
    EXPECT_EQ(planted.Loaded(), std::vector<std::wstring>{});
    vantreltest::RemoveTree(objects);
    CreateDirectoryW(objects.c_str(), nullptr);
}

TEST_F(SetupProgram, FullVerificationWithoutVerdictFileWritesNothing) {
    // Any option would be taken as the verdict file, so the packs come from
    // the default cache of this user.
    const std::wstring cache = DefaultPhotoPackCache();
    for (const wchar_t* name : kPackNames)
        CopyPackToCache(name, cache);
    const std::wstring quiet = temp_ / L"quiet";
    CreateDirectoryW(quiet.c_str(), nullptr);
    SetCurrentDirectoryW(quiet.c_str());
    EXPECT_EQ(RunSetup({L"--verify"}), 0u);
    DeleteFileW((cache + L"\\" +
                 Utf8ToWide(vantreltest::DigestOf(
                                vantreltest::ReadBytes(kPayload + L"\\vantrel-photo-280.dll")),
                            kInstallerText))
                    .c_str());
    EXPECT_EQ(RunSetup({L"--verify"}), 1u);  // nothing serves the missing pack
    SetCurrentDirectoryW(temp_.Path().c_str());
    vantreltest::RemoveTree(cache);
    for (const std::wstring& name : FolderEntries(quiet))
        ADD_FAILURE() << "left behind: " << WideToUtf8(name);
}

TEST_F(SetupProgram, OneChangedResourceByteFailsBothVerifications) {
    // Change one byte of an embedded text file inside a copy of the installer.
    std::string image = vantreltest::ReadBytes(SetupProgramPath());
    const std::string resource = vantreltest::ReadBytes(kPayload + L"\\START-HERE-Hinglish.txt");
    const std::size_t at = image.find(resource);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(image.find(resource, at + 1), std::string::npos);
    image[at + resource.size() / 2] ^= 0x20;
    const std::wstring copy = temp_ / L"Vantrel Setup.exe";
    vantreltest::WriteBytes(copy, image);

    const std::wstring verdict = temp_ / L"verdict.txt";
    EXPECT_EQ(RunSetup({L"--verify-embedded", verdict}, copy), 1u);
    EXPECT_EQ(vantreltest::ReadBytes(verdict), "FAIL: Compact setup payload is damaged.");
    EXPECT_EQ(RunSetup({L"--verify", verdict, L"--local-photo-packs", kPayload}, copy), 1u);
    EXPECT_EQ(vantreltest::ReadBytes(verdict),
              "FAIL: Setup payload is damaged. Copy/download setup again.");
}

TEST_F(SetupProgram, UnattendedInstallationWritesTheCatalogueAndMarkerOnly) {
    const std::wstring folder = temp_ / L"Apps\\Vantrel";
    ASSERT_EQ(RunSetup({L"--install-test", folder, L"--local-photo-packs", kPayload}), 0u);

    const std::vector<std::wstring> payload = FolderEntries(kPayload);
    ASSERT_EQ(payload.size(), 76u);
    EXPECT_EQ(FolderEntries(folder).size(), 77u);
    for (const std::wstring& name : payload)
        EXPECT_EQ(vantreltest::DigestOf(vantreltest::ReadBytes(folder + L"\\" + name)),
                  vantreltest::DigestOf(vantreltest::ReadBytes(kPayload + L"\\" + name)))
            << WideToUtf8(name);
    EXPECT_EQ(vantreltest::ReadBytes(folder + L"\\vantrel-install.marker"),
              "Vantrel server ID installation v1\n");
    EXPECT_FALSE(RegistrationExists());
    EXPECT_FALSE(vantreltest::Exists(ShortcutPath(false)));
    EXPECT_FALSE(vantreltest::Exists(ShortcutPath(true)));
    EXPECT_FALSE(vantreltest::Exists(UserDataFolder()));
}

TEST_F(SetupProgram, ReinstallKeepsTheSizeChartAndPacksInPlace) {
    const std::wstring folder = temp_ / L"Vantrel";
    ASSERT_EQ(RunSetup({L"--install-test", folder, L"--local-photo-packs", kPayload}), 0u);
    vantreltest::WriteBytes(folder + L"\\size-chart.csv", "size\r\nXXL\r\n");
    vantreltest::WriteBytes(folder + L"\\sample-front-back.csv", "edited");
    const FILETIME packWritten = LastWrite(folder + L"\\vantrel-photo-250.dll");
    Sleep(50);

    // No local folder, an empty cache and no server: the packs can only come
    // from the folder itself.
    CreateDirectoryW((temp_ / L"empty-cache").c_str(), nullptr);
    ASSERT_EQ(RunSetup({L"--install-test", folder, L"--cache-dir", temp_ / L"empty-cache"}), 0u);
    EXPECT_EQ(vantreltest::ReadBytes(folder + L"\\size-chart.csv"), "size\r\nXXL\r\n");
    EXPECT_EQ(vantreltest::ReadBytes(folder + L"\\sample-front-back.csv"),
              vantreltest::ReadBytes(kPayload + L"\\sample-front-back.csv"));
    const FILETIME packNow = LastWrite(folder + L"\\vantrel-photo-250.dll");
    EXPECT_EQ(CompareFileTime(&packWritten, &packNow), 0);
    EXPECT_TRUE(FolderEntries(temp_ / L"empty-cache").empty());
}

TEST_F(SetupProgram, OptionScanOnTheRealCommandLine) {
    const std::wstring verdict = temp_ / L"verdict.txt";
    // An invalid pack number stops the run before any mode: no verdict.
    std::string errorOutput;
    EXPECT_EQ(RunSetup({L"--verify-embedded", verdict, L"--photo-379", L"E:\\p.dll"},
                       SetupProgramPath(), &errorOutput),
              3u);
    EXPECT_EQ(errorOutput, "Invalid photo pack.\r\n");
    EXPECT_FALSE(vantreltest::Exists(verdict));
    EXPECT_EQ(RunSetup({L"--install-test", temp_ / L"Z", L"--photo-+3x", L"E:\\p.dll"},
                       SetupProgramPath(), &errorOutput),
              3u);
    EXPECT_EQ(errorOutput, "Invalid photo pack.\r\n");
    EXPECT_FALSE(vantreltest::Exists(temp_ / L"Z"));
    // Not options: a different case, or an option with no value after it.
    EXPECT_EQ(RunSetup({L"--verify-embedded", verdict, L"--Photo-375", L"E:\\p.dll"}), 0u);
    EXPECT_EQ(RunSetup({L"--verify-embedded", verdict, L"--photo-379"}), 0u);

    // The later local folder wins.
    EXPECT_EQ(RunSetup({L"--install-test", temp_ / L"A", L"--local-photo-packs", temp_ / L"nothing",
                        L"--local-photo-packs", kPayload}),
              0u);
    // --photo-0375x names the file for pack 375: a damaged one fails the run.
    vantreltest::WriteBytes(temp_ / L"damaged.dll", "not a photo pack");
    EXPECT_EQ(RunSetup({L"--install-test", temp_ / L"B", L"--photo-0375x", temp_ / L"damaged.dll",
                        L"--local-photo-packs", kPayload}),
              1u);
    EXPECT_EQ(RunSetup({L"--install-test", temp_ / L"C", L"--photo-0375x",
                        kPayload + L"\\vantrel-photo-250.dll", L"--local-photo-packs", kPayload}),
              0u);
}

TEST_F(SetupProgram, InstallationUsesTheCacheFolderOfTheCommandLine) {
    // A cache holding every pack under its digest serves the installation
    // without any network.
    const std::wstring cache = temp_ / L"cache";
    CreateDirectoryW(cache.c_str(), nullptr);
    for (const wchar_t* name : kPackNames)
        CopyPackToCache(name, cache);
    EXPECT_EQ(RunSetup({L"--install-test", temp_ / L"X", L"--cache-dir", cache}), 0u);
    EXPECT_TRUE(vantreltest::Exists(temp_ / L"X\\vantrel-photo-280.dll"));
}

TEST_F(SetupProgram, ElevatedModeNeedsAdministratorRights) {
    const std::wstring folder = temp_ / L"Elevated";
    {
        vantreltest::ScopedEnvironmentVariable standardUser(
            SimulationVariable(Simulation::kSetupStandardUser), L"1");
        vantreltest::ScopedEnvironmentVariable administratorOnly(
            SimulationVariable(Simulation::kAdministratorOnlyFolders), L"1");
        EXPECT_EQ(RunSetup({L"--install-elevated", folder, L"--local-photo-packs", kPayload},
                           vantreltest::TestSwitchesProgram(L"Vantrel Setup.exe")),
                  1u);
    }
    EXPECT_FALSE(vantreltest::Exists(folder));

    vantreltest::ScopedEnvironmentVariable administratorOnly(
        SimulationVariable(Simulation::kAdministratorOnlyFolders), L"1");
    EXPECT_EQ(RunSetup({L"--install-elevated", folder, L"--local-photo-packs", kPayload},
                       vantreltest::TestSwitchesProgram(L"Vantrel Setup.exe")),
              0u);
    EXPECT_EQ(vantreltest::ReadBytes(folder + L"\\vantrel-install.marker"),
              "Vantrel server ID installation v1\n");
    EXPECT_FALSE(RegistrationExists());
}

// An administrator's copy working in a folder that someone else may change
// can be steered by them. This platform reports every folder as the user's,
// so the program that ships refuses each one, and its test build reaches the
// administrators' own folders through the switch; both make what is missing
// of the path themselves.
TEST_F(SetupProgram, ElevatedModeWritesOnlyWhereAdministratorsAloneCanChangeAnything) {
    const std::wstring existing = temp_ / L"Existing";
    ASSERT_TRUE(CreateDirectoryW(existing.c_str(), nullptr));
    const std::wstring missing = temp_ / L"Missing\\Deeper\\Vantrel";
    for (const std::wstring& folder : {existing, missing}) {
        SCOPED_TRACE(WideToUtf8(folder));
        EXPECT_EQ(RunSetup({L"--install-elevated", folder, L"--local-photo-packs", kPayload}), 1u);
        EXPECT_EQ(FolderEntries(existing), std::vector<std::wstring>{});
        EXPECT_FALSE(vantreltest::Exists(temp_ / L"Missing"));
    }
    vantreltest::ScopedEnvironmentVariable administratorOnly(
        SimulationVariable(Simulation::kAdministratorOnlyFolders), L"1");
    for (const std::wstring& folder : {existing, missing}) {
        SCOPED_TRACE(WideToUtf8(folder));
        EXPECT_EQ(RunSetup({L"--install-elevated", folder, L"--local-photo-packs", kPayload},
                           vantreltest::TestSwitchesProgram(L"Vantrel Setup.exe")),
                  0u);
        EXPECT_EQ(FolderEntries(folder).size(), 77u);
        EXPECT_EQ(vantreltest::ReadBytes(folder + L"\\vantrel-install.marker"),
                  "Vantrel server ID installation v1\n");
    }
}

// What a run could have changed in a folder: its names, and the content of
// every one that an installation writes.
std::map<std::wstring, std::string> InstallationView(const std::wstring& folder) {
    std::map<std::wstring, std::string> view;
    for (const std::wstring& name : FolderEntries(folder))
        view[name] = "";
    for (const std::wstring& name : FolderEntries(kPayload))
        if (vantreltest::Exists(folder + L"\\" + name))
            view[name] = vantreltest::DigestOf(vantreltest::ReadBytes(folder + L"\\" + name));
    return view;
}

TEST_F(SetupProgram, SystemFoldersAreRefusedInEveryMode) {
    const std::wstring windows = vantreltest::KnownFolder(FOLDERID_Windows);
    // The elevated copy is told that every folder is the administrators' own,
    // as these are on Windows: only the folder rule itself can refuse.
    vantreltest::ScopedEnvironmentVariable administratorOnly(
        SimulationVariable(Simulation::kAdministratorOnlyFolders), L"1");
    for (const std::wstring& folder :
         {windows, windows + L"\\System32", vantreltest::KnownFolder(FOLDERID_ProgramFilesX64)}) {
        const std::map<std::wstring, std::string> before = InstallationView(folder);
        for (const wchar_t* mode : {L"--install-test", L"--install-elevated"}) {
            SCOPED_TRACE(WideToUtf8(std::wstring(mode) + L" " + folder));
            EXPECT_EQ(RunSetup({mode, folder, L"--local-photo-packs", kPayload},
                               vantreltest::TestSwitchesProgram(L"Vantrel Setup.exe")),
                      1u);
            EXPECT_EQ(InstallationView(folder), before);
        }
    }
}

// Windows would load the common controls from "<program>.local" as it
// creates the process; this platform counts every process as elevated.
TEST_F(SetupProgram, ProgramsRefuseToRunElevatedWithALocalRedirectionBesideThem) {
    const std::wstring installation = temp_ / L"Installed";
    ASSERT_EQ(RunSetup({L"--install-test", installation, L"--local-photo-packs", kPayload}), 0u);
    const struct {
        const wchar_t* program;
        const wchar_t* mode;
        bool folder;  // the redirection is a folder, or else a file
    } cases[] = {
        {L"Vantrel Setup.exe", L"--install-test", true},
        {L"Vantrel Setup.exe", L"--install-test", false},
        {L"VantrelUninstall.exe", L"--test-remove", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(std::wstring(c.program) + (c.folder ? L" folder" : L" file")));
        const std::wstring beside = temp_ / (c.folder ? L"beside-folder" : L"beside-file");
        CreateDirectoryW(beside.c_str(), nullptr);
        const std::wstring copy = beside + L"\\" + c.program;
        ASSERT_TRUE(CopyFileW((vantreltest::ProgramFolder() + L"\\" + c.program).c_str(),
                              copy.c_str(), FALSE));
        const std::wstring local = copy + L".local";
        if (c.folder)
            ASSERT_TRUE(CreateDirectoryW(local.c_str(), nullptr));
        else
            vantreltest::WriteBytes(local, "");
        const std::wstring folder =
            std::wstring(c.mode) == L"--install-test" ? temp_ / L"New" : installation;
        const std::map<std::wstring, std::string> before = InstallationView(folder);
        EXPECT_EQ(RunSetup({c.mode, folder, L"--local-photo-packs", kPayload}, copy), 1u);
        EXPECT_EQ(InstallationView(folder), before);
        EXPECT_FALSE(vantreltest::Exists(temp_ / L"New"));
        // Without it, the same copy runs.
        vantreltest::RemoveTree(local);
        if (std::wstring(c.mode) == L"--install-test") {
            EXPECT_EQ(RunSetup({c.mode, folder, L"--local-photo-packs", kPayload}, copy), 0u);
            vantreltest::RemoveTree(folder);
        }
    }
}
