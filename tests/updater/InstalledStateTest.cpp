// Installed state and change planning on installations that the real
// "Vantrel Setup.exe --install-test" made from this build's payload.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "common/Paths.h"
#include "common/Signature.h"
#include "common/Text.h"
#include "common/Error.h"
#include "common/InstallFolder.h"
#include "tests/support/TestSupport.h"
#include "tests/updater/UpdaterTestSupport.h"
#include "updater/engine/InstalledState.h"
#include "updater/transaction/UpdaterMessages.h"
#include "updater/transaction/Installation.h"
#include "updater/transaction/WorkFolder.h"

using namespace vantrel;
using updatertest::EntryOf;
using vantreltest::ErrorOf;
using vantreltest::ReadBytes;
using vantreltest::StandIn;
using vantreltest::TempFolder;
using vantreltest::WriteBytes;

namespace {

// Runs the installation check, the version reading and the change planning against one installed
// folder that the whole suite shares. A case alters the marker, the release manifest, the main
// program, a payload file or the work folder, then compares the error text or the plan that comes
// back; an empty text stands for success. Planning takes a manifest built from the payload or, in
// the last case, one from a published tree. Because the folder is shared, Restore runs before and
// after a case, and a case must itself remove what Restore does not cover.
const std::string kNotAnInstallation =
    "This folder is not an existing Vantrel installation. Install the full setup first.";
constexpr char kJournalHeader[] = "VANTREL-TRANSACTION-1\n";

// A manifest of the given version listing payload files as the build made them.
UpdateManifest ManifestOf(const std::vector<std::string>& names, std::string version = "7.80",
                          std::string minimum = "7.80") {
    // The defaults equal the installed version, 7.80, so a plan made with them passes the version
    // checks and depends on the files alone.
    UpdateManifest manifest;
    manifest.version = std::move(version);
    manifest.minimum = std::move(minimum);
    // The entries come from the payload, not from the installed folder. A fresh installation
    // therefore matches them, and a file enters a plan because a case changed it on disk or
    // changed its entry.
    for (const std::string& name : names)
        manifest.files[name] = EntryOf(
            ReadBytes(updatertest::PayloadFolder() + L"\\" + Utf8ToWide(name, kUpdaterText)));
    return manifest;
}

// Every case starts from an installation as the installer left it; the
// files a case changes are put back afterwards.
class InstalledState : public ::testing::Test {
  protected:
    // Installing happens once for the suite, which is why the folder and its path are static and
    // why the cases depend on Restore.
    static void SetUpTestSuite() { folder_ = updatertest::InstallSuiteInstallation(temp_); }
    static void TearDownTestSuite() { temp_.reset(); }
    void SetUp() override { Restore(); }
    // Also runs after a failed assertion has left a case early, so the damage does not reach the
    // next case.
    void TearDown() override { Restore(); }

    // Covers the marker, three payload files and the work folder, nothing else. A case that
    // touches another name, or puts a folder where the marker belongs, has to clean that up
    // itself.
    static void Restore() {
        WriteBytes(Path(L"vantrel-install.marker"), kInstallationMarker);
        for (const wchar_t* name : {L"Vantrel Tessivo.exe", L"vantrel-release.dat", L"ggml.dll"}) {
            // A case may have left a folder under this name, which writing a file cannot replace,
            // so the name is cleared first.
            vantreltest::RemoveTree(Path(name));
            WriteBytes(Path(name), ReadBytes(updatertest::PayloadFolder() + L"\\" + name));
        }
        // A journal left here would count as evidence of an interrupted legacy update in a later
        // case.
        vantreltest::RemoveTree(UpdateWorkFolder(folder_));
    }
    static std::wstring Path(const std::wstring& name) { return folder_ + L"\\" + name; }
    static std::string Check() {
        // The lambda needs no capture because folder_ is static.
        return ErrorOf([] { CheckInstallation(folder_); });
    }
    // A 5.2 installation half-way through an update: its journal and the
    // backed-up main program of the given version.
    static void InterruptedLegacyUpdate(const std::string& journal, const std::wstring& version) {
        // The backup folder lies inside the work folder, so creating its tree makes the place for
        // the journal too.
        const std::wstring backup = UpdateWorkFolder(folder_) + L"\\backup";
        CreateFolderTree(backup);
        WriteBytes(UpdateWorkFolder(folder_) + L"\\journal.dat", journal);
        WriteBytes(backup + L"\\Vantrel Tessivo.exe", ReadBytes(StandIn(version)));
    }

    static std::unique_ptr<TempFolder> temp_;
    static std::wstring folder_;
};

std::unique_ptr<TempFolder> InstalledState::temp_;
std::wstring InstalledState::folder_;

}  // namespace

TEST_F(InstalledState, TheInstallersFolderIsRecognised) {
    EXPECT_EQ(Check(), "");
    EXPECT_EQ(ReadInstalledVersion(folder_), "7.80");
}

TEST_F(InstalledState, AMarkerOfAnyOtherContentIsNotRecognised) {
    // The rows differ in line end, trailing space, byte order mark or length, so a check that
    // trimmed the text or normalised its line ends would wrongly accept some of them.
    for (const std::string& marker :
         {std::string("Vantrel server ID installation v1\r\n"),
          std::string("Vantrel server ID installation v1\n\n"),
          std::string("Vantrel server ID installation v1 \n"),
          std::string("Vantrel server ID installation v1"),
          std::string("\xEF\xBB\xBFVantrel server ID installation v1\n"), std::string()}) {
        WriteBytes(Path(L"vantrel-install.marker"), marker);
        EXPECT_EQ(Check(), kNotAnInstallation) << marker;
    }
    vantreltest::RemoveTree(Path(L"vantrel-install.marker"));
    EXPECT_EQ(Check(), kNotAnInstallation) << "no marker";
    CreateDirectoryW(Path(L"vantrel-install.marker").c_str(), nullptr);
    EXPECT_EQ(Check(), kNotAnInstallation) << "a folder for a marker";
    // Restore writes the marker without clearing the name first, so the folder must be gone before
    // TearDown.
    RemoveDirectoryW(Path(L"vantrel-install.marker").c_str());
}

TEST_F(InstalledState, LegacyMarkerWithTheReleaseManifestAsEvidence) {
    // The legacy marker is not enough by itself: the rows below keep it unchanged and vary only
    // the release manifest, which has to name a new enough version and this edition.
    WriteBytes(Path(L"vantrel-install.marker"), kLegacyInstallationMarker);
    // As installed: the release manifest names version 7.80 and this edition.
    EXPECT_EQ(Check(), "");
    struct Row {
        const char* release;
        bool recognised;
    };
    // Appended to each row, so a row without a final newline runs into it: "edition=server-id"
    // becomes "edition=server-idaaa..." and is refused. After a complete edition line the rest
    // does not matter, as the row ending in "anything" shows.
    const std::string entry = std::string(64, 'a') + "  Vantrel Tessivo.exe\n";
    for (const Row& row : {
             Row{"VANTREL-RELEASE-1\nversion=7.80\nedition=server-id\n", true},
             Row{"VANTREL-RELEASE-1\nversion=6.0\nedition=server-id\nanything", true},
             Row{"VANTREL-RELEASE-1\nversion=5.40\nedition=server-id\n", false},
             Row{"VANTREL-RELEASE-1\nversion=5.31\nedition=server-id\n", false},
             Row{"VANTREL-RELEASE-1\nversion=5.56\nedition=server-id\n", true},
             Row{"VANTREL-RELEASE-1\nversion=7.80\nedition=customer\n", false},
             Row{"VANTREL-RELEASE-1\nversion=7.80\nedition=server-id", false},
             Row{"VANTREL-RELEASE-1\nversion=7.80\nedition=server-id\r\n", false},
             Row{"VANTREL-RELEASE-1\nversion=\nedition=server-id\n", false},
             Row{"VANTREL-RELEASE-1\nversion=7.80", false},
             Row{"VANTREL-RELEASE-1\r\nversion=7.80\nedition=server-id\n", false},
             Row{"", false},
         }) {
        WriteBytes(Path(L"vantrel-release.dat"), row.release + entry);
        EXPECT_EQ(Check(), row.recognised ? "" : kNotAnInstallation) << row.release;
    }
}

TEST_F(InstalledState, LegacyMarkerWithAnInterruptedLegacyUpdateAsEvidence) {
    WriteBytes(Path(L"vantrel-install.marker"), kLegacyInstallationMarker);
    // The release manifest proves nothing here: a legacy version.
    WriteBytes(Path(L"vantrel-release.dat"), "VANTREL-RELEASE-1\nversion=5.40\n");
    // Version 5.40 is refused as evidence from the release manifest, and Restore has removed the
    // work folder, so nothing supports the legacy marker yet.
    EXPECT_EQ(Check(), kNotAnInstallation) << "no journal";
    struct Row {
        std::string journal;
        const wchar_t* backupVersion;
        bool recognised;
    };
    for (const Row& row : {
             Row{kJournalHeader, L"5.31.0.0", true},
             Row{std::string(kJournalHeader) + "ggml.dll\tmissing\t" + std::string(64, 'a'),
                 L"5.55.9.9", true},
             Row{kJournalHeader, L"5.30.9.9", false},
             Row{kJournalHeader, L"5.56.0.0", false},
             Row{kJournalHeader, L"6.0.0.0", false},
             Row{kJournalHeader, L"unversioned", false},
             Row{"VANTREL-TRANSACTION-2\n", L"5.31.0.0", false},
             Row{"VANTREL-TRANSACTION-1", L"5.31.0.0", false},
             Row{"VANTREL-TRANSACTION-1\r\n", L"5.31.0.0", false},
         }) {
        // Writes over the previous row's journal and backup, so nothing needs clearing between
        // rows.
        InterruptedLegacyUpdate(row.journal, row.backupVersion);
        EXPECT_EQ(Check(), row.recognised ? "" : kNotAnInstallation)
            << row.journal << " " << WideToUtf8(row.backupVersion);
    }
    // The installed main program still gives the installed version.
    InterruptedLegacyUpdate(kJournalHeader, L"5.31.0.0");
    // The backup now says 5.31 while the program in the folder says 7.80.
    EXPECT_EQ(ReadInstalledVersion(folder_), "7.80");
}

TEST_F(InstalledState, TheMainProgramMustBeARegularFile) {
    // The marker is intact here, so these errors come from the check of the program itself. A
    // missing program and a folder in its place give different texts.
    vantreltest::RemoveTree(Path(L"Vantrel Tessivo.exe"));
    EXPECT_EQ(Check(), "An update file cannot be accessed.");
    CreateDirectoryW(Path(L"Vantrel Tessivo.exe").c_str(), nullptr);
    EXPECT_EQ(Check(), "Update files must be regular files, not links/junctions.");
}

TEST_F(InstalledState, TheFolderItselfIsGuarded) {
    // A relative path gets its own message, not the one for a folder without a valid marker.
    EXPECT_EQ(ErrorOf([] { CheckInstallation(L"Vantrel Tessivo Server"); }),
              "Choose the existing Vantrel installation folder.");
    TempFolder links;
    // The link is a parent in the path checked below, not its last part, so looking at the last
    // folder alone would miss it.
    vantreltest::MakeFolderLink(links / L"link", temp_->Path());
    EXPECT_EQ(ErrorOf([&] { CheckInstallation(links / L"link\\Vantrel Tessivo Server"); }),
              "Update folders must be regular folders, not links/junctions.");
}

TEST_F(InstalledState, InstalledVersionComesFromTheMainProgramsFileVersion) {
    WriteBytes(Path(L"Vantrel Tessivo.exe"), ReadBytes(StandIn(L"7.80.3.0")));
    EXPECT_EQ(ReadInstalledVersion(folder_), "7.80");
    WriteBytes(Path(L"Vantrel Tessivo.exe"), ReadBytes(StandIn(L"5.55.9.9")));
    EXPECT_EQ(ReadInstalledVersion(folder_), "5.55");
    WriteBytes(Path(L"Vantrel Tessivo.exe"), ReadBytes(StandIn(L"unversioned")));
    EXPECT_EQ(ErrorOf([] { ReadInstalledVersion(folder_); }),
              "Cannot read installed software version.");
    // A fixed version block whose signature is damaged.
    std::string program = ReadBytes(StandIn(L"7.80.3.0"));
    // The signature 0xFEEF04BD is stored low byte first, hence this byte order. Changing BD to BE
    // keeps the version block in place but makes it invalid, which gives another error than a
    // program with no version at all.
    const std::size_t signature = program.find("\xBD\x04\xEF\xFE");
    // Without a match, the write below would index the string at npos.
    ASSERT_NE(signature, std::string::npos);
    program[signature] = '\xBE';
    WriteBytes(Path(L"Vantrel Tessivo.exe"), program);
    EXPECT_EQ(ErrorOf([] { ReadInstalledVersion(folder_); }),
              "Invalid installed software version.");
    // Not an installation: the version is not read at all.
    WriteBytes(Path(L"vantrel-install.marker"), "");
    // The damaged program is still in place, so getting the marker's error shows that the
    // installation check comes before the version.
    EXPECT_EQ(ErrorOf([] { ReadInstalledVersion(folder_); }), kNotAnInstallation);
}

TEST_F(InstalledState, PlanListsMissingAndChangedFilesInManifestOrder) {
    UpdateManifest manifest = ManifestOf({"ggml.dll", "Vantrel Tessivo.exe", "llama.dll",
                                          "vantrel-vision.gguf", "vantrel-release.dat"});
    // An added file the installation does not have yet.
    manifest.files["sample-team-roster.csv"] = EntryOf("name,number\r\n");
    // Same size, other content.
    std::string ggml = ReadBytes(Path(L"ggml.dll"));
    // One flipped bit leaves the length alone, so comparing sizes finds nothing and the digest has
    // to show the change.
    ggml[ggml.size() / 2] ^= 1;
    WriteBytes(Path(L"ggml.dll"), ggml);

    std::vector<std::wstring> progress;
    const ChangePlan plan = PlanChangedFiles(
        folder_, manifest, [&](const std::wstring& status) { progress.push_back(status); });
    EXPECT_EQ(plan, (ChangePlan{"ggml.dll", "sample-team-roster.csv"}));
    // Progress names every manifest file, the missing and unchanged ones too. The order is by byte
    // value, not the order given to ManifestOf, so "V" comes before "g".
    EXPECT_EQ(progress,
              (std::vector<std::wstring>{L"Checking installed file: Vantrel Tessivo.exe",
                                         L"Checking installed file: ggml.dll",
                                         L"Checking installed file: llama.dll",
                                         L"Checking installed file: sample-team-roster.csv",
                                         L"Checking installed file: vantrel-release.dat",
                                         L"Checking installed file: vantrel-vision.gguf"}));
    const PlanFigures figures = FiguresOf(plan, manifest);
    EXPECT_EQ(figures.changedFiles, 2u);
    // Megabytes are rounded up, so any total from 1 to 1048576 bytes shows as 1.
    EXPECT_EQ(figures.downloadMegabytes, 1u);

    // Put right again, the file leaves the plan.
    Restore();
    // The roster stays in the plan because Restore does not create it.
    EXPECT_EQ(PlanChangedFiles(folder_, manifest, [](const std::wstring&) {}),
              ChangePlan{"sample-team-roster.csv"});
}

TEST_F(InstalledState, AFileOfAnotherSizeIsPlannedWithoutBeingOpened) {
    // Held by a process that shares nothing: only the size can be learned.
    UpdateManifest manifest = ManifestOf({"ggml.dll", "llama.dll"});
    // One byte more than the file on disk, so the size alone decides.
    manifest.files["ggml.dll"].size += 1;
    // Stays in scope for both plans below and ends with the test body, before TearDown has to
    // replace this file.
    vantreltest::HeldFile held(Path(L"ggml.dll"), vantreltest::HeldFile::Sharing::kNobody);
    EXPECT_EQ(PlanChangedFiles(folder_, manifest, [](const std::wstring&) {}),
              ChangePlan{"ggml.dll"});
    // With the size right, the digest needs the file and the planning fails.
    manifest.files["ggml.dll"].size -= 1;
    // rfind with position 0 yields 0 only if the text begins with this sentence; whatever follows
    // it is not compared.
    EXPECT_EQ(ErrorOf([&] {
                  PlanChangedFiles(folder_, manifest, [](const std::wstring&) {});
              }).rfind("Protected software file is missing, changed or in use: ggml.dll.", 0),
              0u);
}

TEST_F(InstalledState, VersionsDecideWhetherAnUpdateMayBePlanned) {
    const auto plan = [](const UpdateManifest& manifest) {
        return ErrorOf([&] { PlanChangedFiles(folder_, manifest, [](const std::wstring&) {}); });
    };
    // The installed 7.80 is below the minimum 7.81.
    EXPECT_EQ(plan(ManifestOf({"ggml.dll"}, "7.81", "7.81")),
              "This older software needs a full setup upgrade once before using small updates.");
    // The minimum 7.0 is met, but 7.79 is older than the installed 7.80.
    EXPECT_EQ(plan(ManifestOf({"ggml.dll"}, "7.79", "7.0")),
              "An older update was rejected. Software downgrades are not allowed.");
    EXPECT_EQ(plan(ManifestOf({"ggml.dll"}, "7.80", "7.80")), "") << "the installed version again";
    EXPECT_EQ(plan(ManifestOf({"ggml.dll"}, "7.80.0.1", "7.79")), "");
    WriteBytes(Path(L"Vantrel Tessivo.exe"), ReadBytes(StandIn(L"5.55.9.9")));
    EXPECT_EQ(plan(ManifestOf({"ggml.dll"}, "7.81", "7.80")),
              "This older software needs a full setup upgrade once before using small updates.");
}

TEST_F(InstalledState, AFolderInPlaceOfAFileOrAStopRequestEndsThePlanning) {
    UpdateManifest manifest = ManifestOf({"ggml.dll", "llama.dll"});
    manifest.files["llama-server-impl.dll.dll"] = EntryOf("x");
    // A folder under a listed name must end the planning with an error, not be planned as a
    // missing or changed file.
    CreateDirectoryW(Path(L"llama-server-impl.dll.dll").c_str(), nullptr);
    EXPECT_EQ(ErrorOf([&] { PlanChangedFiles(folder_, manifest, [](const std::wstring&) {}); }),
              "Update files must be regular files, not links/junctions.");
    // Restore does not know this name.
    RemoveDirectoryW(Path(L"llama-server-impl.dll.dll").c_str());

    int calls = 0;
    EXPECT_EQ(ErrorOf([&] {
                  PlanChangedFiles(folder_, manifest, [&](const std::wstring&) {
                      // An error thrown from the progress callback leaves the planning unchanged.
                      // The manifest lists three files, so a count of 2 shows that no further file
                      // was begun.
                      if (++calls == 2)
                          throw Error("Update stopped.");
                  });
              }),
              "Update stopped.");
    EXPECT_EQ(calls, 2);
}

TEST_F(InstalledState, TwoInstallationsInOneProcessArePlannedEachOnItsOwn) {
    TempFolder other;
    const std::wstring second = other / L"Second";
    updatertest::InstallBuildPayload(second);
    const UpdateManifest manifest = ManifestOf({"ggml.dll", "llama.dll"});
    // The two folders are planned in turn with the same manifest, so a result kept from one and
    // reused for the other would show up as a wrong plan.
    vantreltest::RemoveTree(Path(L"ggml.dll"));
    const auto none = [](const std::wstring&) {};
    EXPECT_EQ(PlanChangedFiles(folder_, manifest, none), ChangePlan{"ggml.dll"});
    EXPECT_EQ(PlanChangedFiles(second, manifest, none), ChangePlan{});
    vantreltest::RemoveTree(second + L"\\llama.dll");
    EXPECT_EQ(PlanChangedFiles(second, manifest, none), ChangePlan{"llama.dll"});
    EXPECT_EQ(PlanChangedFiles(folder_, manifest, none), ChangePlan{"ggml.dll"});
}

TEST_F(InstalledState, PlanOfTheNextReleasePublishedForTheUpdateServer) {
    // The tree vantrel-publish makes of the release after this build's.
    TempFolder tree;
    // The minimum is this build's own version, so the installation is just new enough to be
    // updated. The assertion stops the case before it reads files that a failed run might not have
    // made.
    ASSERT_EQ(updatertest::RunHostTool(
                  "vantrel-publish", {updatertest::BuildKeyPath(), "--minimum", settings::kVersion,
                                      "--out", vantreltest::HostPath(tree.Path()),
                                      vantreltest::HostPath(updatertest::NextReleaseFolder())}),
              0);
    const std::wstring published = tree / Utf8ToWide(settings::kEdition, kUpdaterText);
    // The manifest is read with its signature and the built-in key, so the key given to the tool
    // above has to be the matching one.
    const UpdateManifest manifest = ParseUpdateManifest(ReadBytes(published + L"\\latest.dat"),
                                                        ReadBytes(published + L"\\latest.sig"),
                                                        BuiltInReleaseKey(kUpdaterSignature));
    const ChangePlan plan = PlanChangedFiles(folder_, manifest, [](const std::wstring&) {});
    EXPECT_EQ(plan, (ChangePlan{"THIRD-PARTY-NOTICES.txt", "Vantrel Tessivo.exe", "ggml.dll",
                                "sample-team-roster.csv", "vantrel-ocr-characters.txt",
                                "vantrel-release.dat", "vantrel-release.sig"}));
    std::uint64_t bytes = 0;
    for (const std::string& name : plan)
        bytes += manifest.files.at(name).size;
    const PlanFigures figures = FiguresOf(plan, manifest);
    EXPECT_EQ(figures.changedFiles, 7u);
    // Adding 1048575 before dividing rounds up: 1048576 bytes give 1 and 1048577 give 2. The sum
    // uses the full size of each planned file.
    EXPECT_EQ(figures.downloadMegabytes, (bytes + 1048575) / 1048576);
}
