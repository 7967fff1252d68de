/*
 * Publishes the next release with the present one as its base, and puts the patch index, its
 * signature and every object on the test server for as long as an instance lives. The constructor
 * reads the index back through the signature check to learn which target digest has a patch, then
 * compares that with the files the scenario changed. A separate helper tells which files in a
 * cache folder really hold the content their names promise.
 */
#include "tests/updater/ServedUpdate.h"

#include <gtest/gtest.h>

#include <string_view>

#include "BuildSettings.h"
#include "common/Signature.h"
#include "common/Text.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"
#include "updater/rules/PatchIndex.h"
#include "updater/transaction/UpdaterMessages.h"

namespace updatertest {

namespace server = testserver;

ServedUpdate::ServedUpdate(const std::wstring& tree, const UpdateScenario& scenario) {
    ServedUpdate& served = *this;
    // GoogleTest's fatal assertions cannot be used in a constructor, so a failure here is recorded
    // and the code goes on.
    EXPECT_EQ(PublishRelease(tree, NextReleaseFolder(), PayloadFolder()), 0);
    const std::wstring edition =
        tree + L"\\" + vantrel::Utf8ToWide(vantrel::settings::kEdition, vantrel::kUpdaterText);
    const std::string index = vantreltest::ReadBytes(edition + L"\\deltas.dat");
    const std::string indexSignature = vantreltest::ReadBytes(edition + L"\\deltas.sig");
    const vantrel::ReleaseKey key = vantrel::BuiltInReleaseKey(vantrel::kUpdaterSignature);
    for (const vantrel::PatchEntry& entry : vantrel::ParsePatchIndex(
             index, indexSignature, [&key](std::string_view text, std::string_view signature) {
                 return key.VerifyP256Signature(text, signature);
             }))
        served.patchOf[entry.target] = entry.patch;
    served.indexPath = std::string(vantrel::settings::kEdition) + "/deltas.dat";
    served.indexSignaturePath = std::string(vantrel::settings::kEdition) + "/deltas.sig";
    // Comes before the first Publish, so that serving starts from this tree alone.
    server::Clear();
    server::Publish(served.indexPath, index);
    server::Publish(served.indexSignaturePath, indexSignature);
    for (const std::wstring& name : vantreltest::FolderEntries(tree + L"\\objects"))
        server::Publish("objects/" + vantrel::WideToUtf8(name),
                        vantreltest::ReadBytes(tree + L"\\objects\\" + name));

    std::size_t patched = 0;
    for (const std::string& name : scenario.changed) {
        const std::string& digest = scenario.parsed.files.at(name).digest;
        served.changed.insert(digest);
        patched += served.patchOf.contains(digest) ? 1 : 0;
    }
    // Both ways of updating have to occur: with five changed digests, one to four patched files
    // pass, while none or five fail.
    EXPECT_GT(patched, 0u) << index;
    EXPECT_LT(patched, served.changed.size()) << "some files come whole";
}

// Withdraws only the index and its signature; the objects are not withdrawn here.
ServedUpdate::~ServedUpdate() {
    server::Withdraw(indexPath);
    server::Withdraw(indexSignaturePath);
}

// A file whose bytes do not hash to its name, such as one cut short, is left out and raises no
// failure.
std::set<std::string> VerifiedCacheObjects(const std::wstring& cache) {
    std::set<std::string> verified;
    for (const std::wstring& entry : vantreltest::FolderEntries(cache)) {
        const std::string name = vantrel::WideToUtf8(entry);
        if (vantreltest::DigestOf(vantreltest::ReadBytes(cache + L"\\" + entry)) == name)
            verified.insert(name);
    }
    return verified;
}

}  // namespace updatertest
