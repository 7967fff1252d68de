// The update server's tree that vantrel-publish makes from this build's two
// releases, read the way the programs read it: the manifest through CNG with
// the built-in key, every object by its digest.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>

#include "BuildSettings.h"
#include "common/Signature.h"
#include "common/Text.h"
#include "protection/VerifiedRelease.h"
#include "tests/support/TestSupport.h"
#include "tests/updater/UpdaterTestSupport.h"
#include "updater/rules/UpdateManifest.h"
#include "updater/transaction/UpdaterMessages.h"

using namespace vantrel;
using vantreltest::FolderEntries;
using vantreltest::ReadBytes;

namespace {

const std::wstring kThisRelease = updatertest::PayloadFolder();
const std::wstring kNextRelease = updatertest::NextReleaseFolder();

// Hands the manifest, its signature and the built-in key to the parser together, so the tests
// compare with what the parser returns and not with the raw text of latest.dat.
UpdateManifest PublishedManifest(const std::wstring& out) {
    const std::wstring folder = out + L"\\" + Utf8ToWide(settings::kEdition, kUpdaterText);
    return ParseUpdateManifest(ReadBytes(folder + L"\\latest.dat"),
                               ReadBytes(folder + L"\\latest.sig"),
                               BuiltInReleaseKey(kUpdaterSignature));
}

// The set's sorted order matters to the second test, which takes the first name as its sample and
// runs algorithms that need sorted ranges.
std::set<std::string> Objects(const std::wstring& out) {
    std::set<std::string> names;
    for (const std::wstring& name : FolderEntries(out + L"\\objects"))
        names.insert(WideToUtf8(name));
    return names;
}

// Evidence that a file was left alone: writing the same bytes again would keep its digest but move
// this time.
FILETIME LastWrite(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

}  // namespace

TEST(PublishedTree, ListsEveryUpdateFileOfTheReleaseUnderItsDigest) {
    vantreltest::TempFolder temp;
    const std::wstring out = temp / L"tree";
    ASSERT_EQ(updatertest::PublishRelease(out, kThisRelease), 0);
    const UpdateManifest manifest = PublishedManifest(out);
    EXPECT_EQ(manifest.version, settings::kVersion);
    EXPECT_EQ(manifest.minimum, "7.80");

    // Counts the allowed files, each of which must be found in the manifest. An equal size after
    // the loop then proves that the manifest lists nothing else.
    std::size_t listed = 0;
    for (const std::wstring& wideName : FolderEntries(kThisRelease)) {
        const std::string name = WideToUtf8(wideName);
        // A name the update rules refuse has to be absent from the manifest, so it is checked
        // before it is skipped.
        if (!IsAllowedUpdateFileName(name)) {
            EXPECT_FALSE(manifest.files.contains(name)) << name;
            continue;
        }
        ++listed;
        const std::string bytes = ReadBytes(kThisRelease + L"\\" + wideName);
        ASSERT_TRUE(manifest.files.contains(name)) << name;
        EXPECT_EQ(manifest.files.at(name), updatertest::EntryOf(bytes)) << name;
    }
    EXPECT_EQ(manifest.files.size(), listed);

    // Files with equal content share one digest and so one object: three files, two of them
    // identical, give two digests and two objects.
    std::set<std::string> digests;
    for (const auto& [name, file] : manifest.files)
        digests.insert(file.digest);
    EXPECT_EQ(Objects(out), digests);
    // Matching names alone would not show that the content is right, so each object is hashed and
    // compared with its own name.
    for (const std::string& object : Objects(out))
        EXPECT_EQ(vantrelprotection::HashSoftwareFile(out + L"\\objects\\" +
                                                      Utf8ToWide(object, kUpdaterText)),
                  object);
}

// Publishes both releases into one tree, the second on top of the first, and compares the
// manifests and the object folder before and after.
TEST(PublishedTree, TheNextReleaseAddsOnlyItsChangedObjects) {
    vantreltest::TempFolder temp;
    const std::wstring out = temp / L"tree";
    ASSERT_EQ(updatertest::PublishRelease(out, kThisRelease), 0);
    const UpdateManifest first = PublishedManifest(out);
    const std::set<std::string> before = Objects(out);
    // Taken before the second publication, from an object of the first release. The same name is
    // looked up again at the end.
    const FILETIME kept =
        LastWrite(out + L"\\objects\\" + Utf8ToWide(*before.begin(), kUpdaterText));
    // Lets the clock move on, so that an object written again would show a later time than the one
    // just noted.
    Sleep(50);

    ASSERT_EQ(updatertest::PublishRelease(out, kNextRelease), 0);
    const UpdateManifest next = PublishedManifest(out);
    EXPECT_EQ(CompareUpdateVersions(next.version, first.version), 1);

    // The files the release maker changed or added, and the re-signed pair.
    std::set<std::string> changedNames;
    std::set<std::string> changedDigests;
    for (const auto& [name, file] : next.files) {
        const auto earlier = first.files.find(name);
        // A name counts as changed when the first manifest lacks it or holds a different entry for
        // it. Names that only the first release has are not looked at.
        if (earlier == first.files.end() || earlier->second != file) {
            changedNames.insert(name);
            changedDigests.insert(file.digest);
        }
    }
    EXPECT_EQ(changedNames,
              (std::set<std::string>{"THIRD-PARTY-NOTICES.txt", "Vantrel Tessivo.exe", "ggml.dll",
                                     "sample-team-roster.csv", "vantrel-ocr-characters.txt",
                                     "vantrel-release.dat", "vantrel-release.sig"}));
    std::set<std::string> added;
    const std::set<std::string> after = Objects(out);
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::inserter(added, added.begin()));
    // Holds only while no changed file has content the first release already stored: its digest
    // would be among the changed ones, but no object would be added for it.
    EXPECT_EQ(added, changedDigests);
    // Objects of the first release must all remain, including those the next manifest no longer
    // names.
    EXPECT_TRUE(std::includes(after.begin(), after.end(), before.begin(), before.end()));
    const FILETIME still =
        LastWrite(out + L"\\objects\\" + Utf8ToWide(*before.begin(), kUpdaterText));
    EXPECT_EQ(CompareFileTime(&kept, &still), 0) << "an object already present is kept";
}
