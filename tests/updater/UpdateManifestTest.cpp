// The update manifest as the programs read it: signed with this build's
// release key and verified through CNG with the key built into them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "common/Signature.h"
#include "tests/support/TestSupport.h"
#include "tests/updater/UpdateManifestCases.h"
#include "tests/updater/UpdaterTestSupport.h"
#include "updater/rules/UpdateManifest.h"
#include "updater/transaction/UpdaterMessages.h"

using namespace vantrel;
using vantreltest::ErrorOf;

namespace {

// Checks the signature step and the parsing behind it with real signatures. One test runs the
// shared table; the others start from one well-formed manifest, version 7.81 with six files, and
// vary the tool or the key that signs it. Refusals of ParseUpdateManifest are compared as
// sentences through ErrorOf, where an empty one stands for acceptance.
const std::string kInvalidSignature =
    "Update signature is invalid. No software files were changed.";

std::string CompleteManifest() {
    return updatetest::Header("7.81", "7.80", settings::kEdition) +
           updatetest::Lines(updatetest::RequiredEntries());
}

// An INTEGER of the DER signature as asn1parse prints it (upper-case hex,
// without leading zero bytes) in the 32-byte big-endian form.
std::string Coordinate(std::string hex) {
    std::transform(hex.begin(), hex.end(), hex.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'F' ? c + 32 : c); });
    while (hex.size() > 64 && hex.front() == '0')
        hex.erase(0, 1);
    // A value of 62 digits gets two zeros in front. The min keeps the unsigned subtraction from
    // wrapping when more than 64 digits remain; such a value stays too long and fails the check
    // for 128 characters in the test.
    return std::string(64 - std::min<std::size_t>(hex.size(), 64), '0') + hex;
}

}  // namespace

// Signs signedText but parses text, which is how a change after signing is played out. All texts
// are signed in one call, and signatures[i] belongs to cases[i]. EXPECT_EQ lets the remaining
// cases run after a failure.
TEST(UpdateManifestWithBuildKey, EveryCaseOfTheTable) {
    const std::vector<updatetest::ManifestCase> cases =
        updatetest::UpdateManifestCases(settings::kEdition);
    std::vector<std::string> signedTexts;
    for (const updatetest::ManifestCase& each : cases)
        signedTexts.push_back(each.signedText);
    const std::vector<std::string> signatures = updatertest::SignWithBuildKey(signedTexts);
    const ReleaseKey key = BuiltInReleaseKey(kUpdaterSignature);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string signature = signatures[i] + (cases[i].signatureLineFeed ? "\n" : "");
        EXPECT_EQ(ErrorOf([&] { ParseUpdateManifest(cases[i].text, signature, key); }),
                  cases[i].expected)
            << cases[i].title;
    }
}

TEST(UpdateManifestWithBuildKey, SignedByTheOpensslCommandLine) {
    // OpenSSL writes a DER signature; its two integers are the r||s the
    // programs verify.
    vantreltest::TempFolder folder;
    const std::string text = CompleteManifest();
    vantreltest::WriteBytes(folder / L"latest.dat", text);
    const std::string host = vantreltest::HostPath(folder.Path());
    const std::string der = vantreltest::ShellQuote(host + "/latest.der");
    // The && keeps asn1parse from reading a signature that was not made. awk splits at colons and
    // prints the last field of each INTEGER line, first r and then s, one per line.
    ASSERT_EQ(
        vantreltest::RunHostShell("openssl dgst -sha256 -sign " +
                                  vantreltest::ShellQuote(updatertest::BuildKeyPath()) + " -out " +
                                  der + " " + vantreltest::ShellQuote(host + "/latest.dat") +
                                  " && openssl asn1parse -inform DER -in " + der +
                                  " | awk -F: '/INTEGER/ { print $NF }' > " +
                                  vantreltest::ShellQuote(host + "/integers.txt")),
        0);
    const std::string integers = vantreltest::ReadBytes(folder / L"integers.txt");
    const std::size_t lineEnd = integers.find('\n');
    ASSERT_NE(lineEnd, std::string::npos);
    std::string second = integers.substr(lineEnd + 1);
    // Coordinate would count the closing line feed as a digit: 64 digits would become 65, and the
    // signature 129 characters long.
    second.erase(second.find_last_not_of("\r\n ") + 1);
    const std::string signature = Coordinate(integers.substr(0, lineEnd)) + Coordinate(second);
    ASSERT_EQ(signature.size(), 128u);

    const ReleaseKey key = BuiltInReleaseKey(kUpdaterSignature);
    const UpdateManifest manifest = ParseUpdateManifest(text, signature, key);
    EXPECT_EQ(manifest.version, "7.81");
    EXPECT_EQ(manifest.files.size(), 6u);
    std::string changed = text;
    // The first 7.81 is the one in the version line. 8.81 is still well formed and above the
    // minimum, so only the signature can refuse it.
    changed[text.find("7.81")] = '8';
    EXPECT_EQ(ErrorOf([&] { ParseUpdateManifest(changed, signature, key); }), kInvalidSignature);
}

// The signature is genuine and covers this very text, so the key is the only reason for the
// refusal; the second half shows it by exchanging the key alone.
TEST(UpdateManifestWithBuildKey, AnotherKeysSignatureIsRefused) {
    const vantreltest::TestSigner otherKey;
    const std::string text = CompleteManifest();
    EXPECT_EQ(ErrorOf([&] {
                  ParseUpdateManifest(text, otherKey.SignHex(text),
                                      BuiltInReleaseKey(kUpdaterSignature));
              }),
              kInvalidSignature);
    // The same text and signature pass with that key.
    EXPECT_EQ(ParseUpdateManifest(text, otherKey.SignHex(text),
                                  ReleaseKey::FromHex(otherKey.PublicKeyHex(), kUpdaterSignature))
                  .version,
              "7.81");
}
