/*
 * Builds small signed release folders on disk and checks what OpenVerifiedRelease makes of them,
 * comparing the exact error text or an empty string for acceptance. Each table case edits a
 * Release description, WriteRelease turns it into files, a manifest and a signature, and the
 * folder is then opened with the public key of that case's signer. Edits run before the writing,
 * so they can change what gets signed or leave extra things in the folder. The remaining tests
 * look at the approved names, at the files staying held while the result lives, and at hashing one
 * file.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "BuildSettings.h"
#include "common/Error.h"
#include "common/Signature.h"
#include "common/Text.h"
#include "protection/VerifiedRelease.h"
#include "setup/InstallerMessages.h"
#include "tests/support/TestSupport.h"
#include "updater/transaction/UpdaterMessages.h"

using namespace vantrel;
using vantrelprotection::OpenVerifiedRelease;
using vantreltest::DigestOf;
using vantreltest::TempFolder;

namespace {

// The expected messages close with the support phone and a full stop, so the sentence end is added
// here once.
std::string Support() {
    return std::string(settings::kSupportPhone) + ".";
}

// A release folder: files on disk plus the manifest lines that list them. Each
// case edits this description, then the folder is written and signed.
struct Release {
    // Matches the default version in Case, so an unedited release is accepted. Each header line
    // ends with a bare line feed.
    std::string header = "VANTREL-RELEASE-1\nversion=7.80\nedition=server-id\n";
    // The map sorts by byte value, so capitals come first: the default manifest lists the main
    // program, then ggml.dll, then offline-assets.sha256.
    std::map<std::string, std::string> files = {
        {"Vantrel Tessivo.exe", "MZ main program"},
        {"offline-assets.sha256", "digests\r\n"},
        {"ggml.dll", "MZ ggml"},
    };
    std::string entries;  // when empty, one line per file
    // Optional rather than a plain string, because an empty manifest is itself a case and must
    // differ from "no override".
    std::optional<std::string> manifestOverride;
    // Empty means that the manifest is signed as written, so a signature file of zero bytes cannot
    // be described this way.
    std::string signatureOverride;

    // Digests come from the current contents of files. Cases therefore assign the result to
    // entries to freeze the listing, and later changes to files no longer reach the manifest.
    std::string EntryLines() const {
        if (!entries.empty())
            return entries;
        std::string lines;
        for (const auto& [name, bytes] : files)
            lines += DigestOf(bytes) + "  " + name + "\n";
        return lines;
    }
    // An override replaces the header as well as the entry lines.
    std::string Manifest() const {
        return manifestOverride ? *manifestOverride : header + EntryLines();
    }
};

// Adds to the folder without clearing it, so whatever an edit has already put there stays beside
// the release.
void WriteRelease(const TempFolder& folder, const Release& release,
                  const vantreltest::TestSigner& signer) {
    for (const auto& [name, bytes] : release.files)
        vantreltest::WriteBytes(folder / Utf8ToWide(name, kInstallerText), bytes);
    // Built once, so that the signature covers exactly the bytes written to disk.
    const std::string manifest = release.Manifest();
    vantreltest::WriteBytes(folder / L"vantrel-release.dat", manifest);
    vantreltest::WriteBytes(folder / L"vantrel-release.sig", release.signatureOverride.empty()
                                                                 ? signer.SignHex(manifest)
                                                                 : release.signatureOverride);
}

// One well-formed entry for any name and content, whether or not files holds such a file. That
// lets a case list something absent or different on disk.
std::string Line(const std::string& name, const std::string& bytes) {
    return DigestOf(bytes) + "  " + name + "\n";
}

struct Case {
    const char* title;
    // Receives the folder for items that must stay unlisted, and the signer for a signature made
    // before the manifest changes again.
    std::function<void(Release&, const TempFolder&, const vantreltest::TestSigner&)> edit;
    std::string expected;  // empty: accepted
    // The version the caller asks for. It is not copied into the header, so a case with another
    // version sets both.
    std::string version = "7.80";
};

// These repeat the names and contents in Release::files and must change together with them; kMain
// is also passed as the main program's name.
const std::string kMain = "Vantrel Tessivo.exe";
const std::string kMainBytes = "MZ main program";
const std::string kAssets = "offline-assets.sha256";
const std::string kAssetsBytes = "digests\r\n";

// Messages are compared whole, so a change of wording in the product has to be repeated here.
std::vector<Case> Cases() {
    const std::string signatureInvalid =
        "Software package signature is invalid. Install the official Vantrel setup. Support: " +
        Support();
    const std::string other = "This software requires its matching official package.";
    const std::string edition = "This package belongs to a different Vantrel edition.";
    const std::string manifest = "Invalid protected-file manifest.";
    const std::string entry = "Invalid protected-file entry.";
    const std::string unapproved =
        "An unapproved DLL was added to the Vantrel folder. "
        "Remove it or reinstall in a clean folder. Support: " +
        Support();
    auto noop = [](Release&, const TempFolder&, const vantreltest::TestSigner&) {};
    return {
        {"complete release", noop, ""},
        {"last line without line feed",
         [](Release& r, auto&, auto&) {
             // Freezes the generated lines, then drops the final line feed; the last entry must
             // still be read.
             r.entries = r.EntryLines();
             r.entries.pop_back();
         },
         ""},
        {"legacy 5.40 without edition line",
         [](Release& r, auto&, auto&) { r.header = "VANTREL-RELEASE-1\nversion=5.40\n"; }, "",
         "5.40"},
        {"7.80 without edition line",
         [](Release& r, auto&, auto&) { r.header = "VANTREL-RELEASE-1\nversion=7.80\n"; }, edition},
        {"5.30 is not legacy: its first entry is taken as the edition line",
         [](Release& r, auto&, auto&) { r.header = "VANTREL-RELEASE-1\nversion=5.30\n"; }, edition,
         "5.30"},
        {"5.56 is not legacy",
         [](Release& r, auto&, auto&) { r.header = "VANTREL-RELEASE-1\nversion=5.56\n"; }, edition,
         "5.56"},
        {"another edition",
         [](Release& r, auto&, auto&) {
             r.header = "VANTREL-RELEASE-1\nversion=7.80\nedition=customer\n";
         },
         edition},
        {"header with CR LF",
         [](Release& r, auto&, auto&) {
             // The words are right and just the line ends differ, so the header is compared byte
             // for byte.
             r.header = "VANTREL-RELEASE-1\r\nversion=7.80\r\nedition=server-id\r\n";
         },
         other},
        {"another version",
         [](Release& r, auto&, auto&) {
             r.header = "VANTREL-RELEASE-1\nversion=7.81\nedition=server-id\n";
         },
         other},
        {"version line missing",
         [](Release& r, auto&, auto&) { r.manifestOverride = "VANTREL-RELEASE-1\n"; }, other},
        {"empty line at the end",
         [](Release& r, auto&, auto&) { r.entries = r.EntryLines() + "\n"; }, manifest},
        {"one space",
         [](Release& r, auto&, auto&) { r.entries = DigestOf(kMainBytes) + " " + kMain + "\n"; },
         manifest},
        {"tab",
         [](Release& r, auto&, auto&) { r.entries = DigestOf(kMainBytes) + "\t " + kMain + "\n"; },
         manifest},
        {"three spaces",
         [](Release& r, auto&, auto&) { r.entries = DigestOf(kMainBytes) + "   " + kMain + "\n"; },
         entry},
        {"upper-case digest",
         [](Release& r, auto&, auto&) {
             r.entries = Line(kMain, kMainBytes);
             // The digest no longer matches the file either, but the expected text is the entry
             // error: the form of a line is judged before its content.
             r.entries[0] = 'A';
         },
         entry},
        {"name with a folder part",
         [](Release& r, auto&, auto&) { r.entries = Line("bin/x.dll", "x"); }, entry},
        {"name ending with a full stop",
         [](Release& r, auto&, auto&) { r.entries = Line("x.dll.", "x"); }, entry},
        {"name beginning with a space",
         [](Release& r, auto&, auto&) { r.entries = Line(" x.dll", "x"); }, entry},
        {"name of 100 characters",
         [](Release& r, auto&, auto&) { r.entries = Line(std::string(96, 'a') + ".dll", "x"); },
         entry},
        {"repeated name",
         [](Release& r, auto&, auto&) { r.entries = r.EntryLines() + Line("ggml.dll", "MZ ggml"); },
         entry},
        {"101 entries",
         [](Release& r, auto&, auto&) {
             for (int i = 0; i < 99; ++i)
                 r.files["lib" + std::to_string(i) + ".dll"] = "MZ " + std::to_string(i);
             r.files.erase("ggml.dll");
             r.entries = r.EntryLines() + Line("extra.dll", "never read");
         },
         entry},
        {"100 entries",
         [](Release& r, auto&, auto&) {
             // Three default files plus 97 make exactly 100 entries, which is still accepted.
             for (int i = 0; i < 97; ++i)
                 r.files["lib" + std::to_string(i) + ".dll"] = "MZ " + std::to_string(i);
         },
         ""},
        {"Tool.EXE", [](Release& r, auto&, auto&) { r.files["Tool.EXE"] = "MZ tool"; },
         "Unexpected protected file type."},
        {"listed file missing",
         [](Release& r, auto&, auto&) {
             // The added line has no counterpart in files, so nothing is written under that name.
             r.entries = r.EntryLines() + Line("vantrel-photo-230.dll", "pack");
         },
         "Protected software file is missing, changed or in use: vantrel-photo-230.dll. "
         "Close Vantrel and reinstall the official setup. Support: " +
             Support()},
        {"listed file modified",
         [](Release& r, auto&, auto&) {
             // Must come before the change below. In the other order the manifest would carry the
             // new digest and the release would be accepted.
             r.entries = r.EntryLines();
             r.files["ggml.dll"] = "MZ ggml changed";
         },
         "Protected software file was modified: ggml.dll. Reinstall the official Vantrel setup. "
         "Support: " +
             Support()},
        // The files are hashed side by side, yet the verdicts keep manifest
        // order: the first failing line is the one reported.
        {"two files modified, the later-named one listed first",
         [](Release& r, auto&, auto&) {
             // zlib.dll is put first by hand because the sorted map would list it last. It joins
             // files only afterwards, so EntryLines does not list it a second time.
             r.entries = Line("zlib.dll", "MZ zlib") + r.EntryLines();
             r.files["zlib.dll"] = "MZ zlib changed";
             r.files["ggml.dll"] = "MZ ggml changed";
         },
         "Protected software file was modified: zlib.dll. Reinstall the official Vantrel setup. "
         "Support: " +
             Support()},
        {"modified file before a missing one and a bad line",
         [](Release& r, auto&, auto&) {
             // ggml.dll stands before both added lines, so its verdict wins even over a line that
             // cannot be parsed.
             r.entries = r.EntryLines() + Line("absent.dll", "x") + "bad line\n";
             r.files["ggml.dll"] = "MZ ggml changed";
         },
         "Protected software file was modified: ggml.dll. Reinstall the official Vantrel setup. "
         "Support: " +
             Support()},
        {"main program not listed",
         [](Release& r, auto&, auto&) {
             // The program is still written to disk; what is missing is its line in the manifest.
             r.entries = Line(kAssets, kAssetsBytes) + Line("ggml.dll", "MZ ggml");
         },
         "Incomplete signed software package."},
        {"offline asset list not listed",
         [](Release& r, auto&, auto&) {
             r.entries = Line(kMain, kMainBytes) + Line("ggml.dll", "MZ ggml");
         },
         "Incomplete signed software package."},
        {"only the two required files", [](Release& r, auto&, auto&) { r.files.erase("ggml.dll"); },
         ""},
        {"unlisted Extra.DLL",
         [](Release&, const TempFolder& f, auto&) {
             // Written straight to the folder instead of through files, which would have listed
             // it. The capitals show that the extension is matched without regard to case.
             vantreltest::WriteBytes(f / L"Extra.DLL", "MZ");
         },
         unapproved},
        {"unlisted notes.txt and folder cache",
         [](Release&, const TempFolder& f, auto&) {
             vantreltest::WriteBytes(f / L"notes.txt", "notes");
             CreateDirectoryW((f / L"cache").c_str(), nullptr);
         },
         ""},
        {"folder named plugins.dll",
         [](Release&, const TempFolder& f, auto&) {
             // The name alone decides: a folder ending in .dll is refused like a file.
             CreateDirectoryW((f / L"plugins.dll").c_str(), nullptr);
         },
         unapproved},
        {"GGML.dll on disk, ggml.dll listed",
         [](Release& r, auto&, auto&) {
             r.entries = r.EntryLines();
             // Map keys are case-sensitive, so without the erase both spellings would remain and
             // be written in turn.
             r.files.erase("ggml.dll");
             r.files["GGML.dll"] = "MZ ggml";
         },
         ""},
        // A folder, linked or not, cannot be opened as a file at all. (A link to
        // a file cannot be made here: Wine follows it and shows a plain file.)
        {"listed file is a folder link",
         [](Release& r, const TempFolder& f, auto&) {
             // linked.dll is not in files, so WriteRelease does not try to write over the link
             // made here.
             r.entries = r.EntryLines() + Line("linked.dll", "");
             CreateDirectoryW((f / L"real").c_str(), nullptr);
             vantreltest::MakeFolderLink(f / L"linked.dll", f / L"real");
         },
         "Protected software file is missing, changed or in use: linked.dll. "
         "Close Vantrel and reinstall the official setup. Support: " +
             Support()},
        {"manifest changed after signing",
         [](Release& r, auto&, const vantreltest::TestSigner& s) {
             // Signs the manifest as it stands; the line added below changes the bytes. That line
             // also repeats a name, yet the signature error is expected, so the signature is
             // checked before the entries are read.
             r.signatureOverride = s.SignHex(r.Manifest());
             r.header = "VANTREL-RELEASE-1\nversion=7.80\nedition=server-id\n";
             r.entries = r.EntryLines() + Line("ggml.dll", "x");
         },
         signatureInvalid},
        {"signed with another key",
         [](Release& r, auto&, auto&) {
             // A fresh signer has its own key, while the test opens the folder with the key of the
             // signer it passed in.
             r.signatureOverride = vantreltest::TestSigner().SignHex(r.Manifest());
         },
         signatureInvalid},
        {"signature with a line feed",
         [](Release& r, auto&, const vantreltest::TestSigner& s) {
             // The hex digits are correct, so the extra line feed alone causes the refusal.
             r.signatureOverride = s.SignHex(r.Manifest()) + "\n";
         },
         signatureInvalid},
        {"empty manifest", [](Release& r, auto&, auto&) { r.manifestOverride = ""; },
         "Invalid release signature files."},
        {"manifest over 64 KiB",
         [](Release& r, auto&, auto&) {
             // The padding alone is 65536 bytes, so the total exceeds 64 KiB whatever the manifest
             // holds. The signature is valid for it, which leaves the size as the reason.
             r.manifestOverride = r.Manifest() + std::string(65536, 'x');
         },
         "Invalid release signature files."},
    };
}

}  // namespace

// Every case gets its own folder and key, so nothing carries over from one to the next.
TEST(OpenVerifiedRelease, TableOfFolders) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.title);
        TempFolder folder;
        vantreltest::TestSigner signer;
        Release release;
        c.edit(release, folder, signer);
        WriteRelease(folder, release, signer);
        const ReleaseKey key = ReleaseKey::FromHex(signer.PublicKeyHex(), kUpdaterSignature);
        std::string outcome;
        try {
            auto verified = OpenVerifiedRelease(folder.Path(), key, c.version, kMain);
            EXPECT_EQ(verified->folder, folder.Path());
            // One handle for each approved name and two more: the default release has three names,
            // hence five handles.
            EXPECT_EQ(verified->handles.size(), 2 + verified->approvedNames.size());
        } catch (const Error& error) {
            outcome = error.what();
        }
        // The outcome stays empty when nothing was thrown, which is how an accepted case is
        // written in the table.
        EXPECT_EQ(outcome, c.expected);
    }
}

// ONNX.dll is listed and stored with capitals, but the set must hold it in lower case so that
// lookups can ignore case.
TEST(OpenVerifiedRelease, ApprovedNamesAreLowerCase) {
    TempFolder folder;
    vantreltest::TestSigner signer;
    Release release;
    release.files["ONNX.dll"] = "MZ onnx";
    WriteRelease(folder, release, signer);
    auto verified = OpenVerifiedRelease(
        folder.Path(), ReleaseKey::FromHex(signer.PublicKeyHex(), kUpdaterSignature), "7.80",
        kMain);
    EXPECT_EQ(verified->approvedNames, (std::set<std::string>{"ggml.dll", "offline-assets.sha256",
                                                              "onnx.dll", "vantrel tessivo.exe"}));
}

TEST(OpenVerifiedRelease, HeldFilesCannotBeChangedByAnotherProcess) {
    TempFolder folder;
    vantreltest::TestSigner signer;
    WriteRelease(folder, Release{}, signer);
    // Added after signing and left unlisted; without a .dll ending it does not get the folder
    // refused.
    vantreltest::WriteBytes(folder / L"replacement", "MZ other");
    // The probe is a separate program, because the point is what another process may do. Paths are
    // quoted since folder names can contain spaces.
    const std::wstring probe = L"\"" + vantreltest::ProgramFolder() + L"\\file-probe.exe\" ";
    const std::wstring target = L"\"" + (folder / L"ggml.dll") + L"\"";
    const std::wstring writeProbe = probe + L"write " + target;
    const std::wstring renameProbe =
        probe + L"rename \"" + (folder / L"replacement") + L"\" " + target;
    {
        // The inner block sets how long the files are held: leaving it destroys the result and
        // releases the handles.
        auto verified = OpenVerifiedRelease(
            folder.Path(), ReleaseKey::FromHex(signer.PublicKeyHex(), kUpdaterSignature), "7.80",
            kMain);
        EXPECT_EQ(vantreltest::RunProcess(writeProbe), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        // Any error will do here, unlike the write, where the exact sharing violation is expected.
        EXPECT_NE(vantreltest::RunProcess(renameProbe), 0u);
        EXPECT_EQ(vantreltest::ReadBytes(folder / L"ggml.dll"), "MZ ggml");
    }
    // The same commands now succeed, which shows that the held handles, not a wrong path or
    // missing rights, stopped them before.
    EXPECT_EQ(vantreltest::RunProcess(writeProbe), 0u);
    // Moves the replacement over ggml.dll, so it can succeed just once; the content read next
    // proves the swap took place.
    EXPECT_EQ(vantreltest::RunProcess(renameProbe), 0u);
    EXPECT_EQ(vantreltest::ReadBytes(folder / L"ggml.dll"), "MZ other");
}

TEST(HashSoftwareFile, HashesRegularFilesAndRefusesFoldersAndFolderLinks) {
    TempFolder folder;
    vantreltest::WriteBytes(folder / L"a.dll", "abc");
    // The published SHA-256 test value for "abc", so the hash is checked against something other
    // than the test's own DigestOf.
    EXPECT_EQ(vantrelprotection::HashSoftwareFile(folder / L"a.dll"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Created first because the link made next points at it.
    CreateDirectoryW((folder / L"dir.dll").c_str(), nullptr);
    vantreltest::MakeFolderLink(folder / L"link.dll", folder / L"dir.dll");
    for (const wchar_t* name : {L"dir.dll", L"link.dll"}) {
        try {
            vantrelprotection::HashSoftwareFile(folder / name);
            // Records the failure without throwing, so the loop still goes on to the link.
            ADD_FAILURE() << "accepted a folder";
        } catch (const Error& error) {
            // The message carries the bare file name, not the full path that was passed in.
            EXPECT_EQ(
                error.what(),
                "Protected software file is missing, changed or in use: " + WideToUtf8(name) +
                    ". Close Vantrel and reinstall the official setup. Support: " + Support());
        }
    }
}
