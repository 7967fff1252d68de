// The signed programs as Windows judges them: WinVerifyTrust on the three
// programs, on the updater and the uninstaller that the signed installer
// installs, and on tampered copies of the installer, which the installer
// itself then opens. The tampered copies are the ones signed_installers_test
// hands to osslsigncode (tests/payload/make-signed-installers.py).
//
// WinVerifyTrust under Wine checks the digest over the signed content and
// that a signature ends the file; it applies no certificate padding check,
// so data hidden in the certificate table is the build's own check's to
// refuse (signed_installers_test, signature_check_host_test).
#include <gtest/gtest.h>

#include <windows.h>
#include <wintrust.h>

#include <set>
#include <string>
#include <vector>

#include "common/CommandLine.h"
#include "common/Text.h"
#include "setup/InstallerMessages.h"
#include "tests/support/Authenticode.h"
#include "tests/support/TestSupport.h"

using namespace vantrel;
using vantreltest::ReadBytes;
using vantreltest::VerifyAuthenticode;

namespace {

const std::wstring kVariants = Utf8ToWide(VANTREL_SIGNED_INSTALLERS, kInstallerText);
const std::wstring kShippedSigner =
    vantreltest::CertificateSubject(Utf8ToWide(VANTREL_SHIPPED_SIGNER, kInstallerText));
const std::wstring kTestBuildSigner =
    vantreltest::CertificateSubject(Utf8ToWide(VANTREL_TEST_BUILD_SIGNER, kInstallerText));
constexpr const wchar_t* kPrograms[] = {L"Vantrel Setup.exe", L"Vantrel Updater.exe",
                                        L"VantrelUninstall.exe"};
constexpr char kEmbeddedPass[] =
    "PASS: compact embedded files, root-signed runtime/photo declarations  verified without "
    "network.\n";

// The verdict file of "--verify-embedded" run by the installer at `program`.
std::string EmbeddedVerdict(const std::wstring& program, const vantreltest::TempFolder& temp) {
    const std::wstring verdict = temp / L"verdict.txt";
    DeleteFileW(verdict.c_str());
    vantreltest::RunProcess(QuoteArgument(program) + L" --verify-embedded " +
                            QuoteArgument(verdict));
    return vantreltest::Exists(verdict) ? ReadBytes(verdict) : "no verdict";
}

class SignedPrograms : public ::testing::Test {
  protected:
    // The development root among the prefix's trusted roots, as a machine
    // that trusts the signer has it.
    static void SetUpTestSuite() {
        ASSERT_EQ(vantreltest::RunProcess(
                      QuoteArgument(vantreltest::ProgramFolder() + L"\\trust-ca.exe") + L" " +
                      QuoteArgument(Utf8ToWide(VANTREL_CODE_SIGNING_ROOT, kInstallerText))),
                  0u);
    }
    vantreltest::TempFolder temp_;
};

}  // namespace

TEST_F(SignedPrograms, TamperedInstallersAreRefusedByWindowsAndByTheInstaller) {
    const struct {
        const wchar_t* file;
        std::set<LONG> verdicts;
        std::string installer;
    } cases[] = {
        {L"intact.exe", {ERROR_SUCCESS}, kEmbeddedPass},
        // The packed program's size is one byte of the archive, so the
        // installer refuses it for certain, not only by chance of the codec.
        {L"archive-byte-changed.exe",
         {TRUST_E_BAD_DIGEST},
         "FAIL: The packed application is incomplete or damaged."},
        // The table no longer ends the file: no signature, or one whose
        // digest now covers the table.
        {L"byte-after-table.exe",
         {TRUST_E_NOSIGNATURE, TRUST_E_BAD_DIGEST},
         "FAIL: The setup archive footer is damaged."},
        {L"unsigned.exe", {TRUST_E_NOSIGNATURE}, kEmbeddedPass},
    };
    for (const auto& c : cases) {
        const std::wstring path = kVariants + L"\\" + c.file;
        const std::string title = WideToUtf8(c.file);
        const LONG verdict = VerifyAuthenticode(path).verdict;
        EXPECT_TRUE(c.verdicts.contains(verdict)) << title << ": 0x" << std::hex << verdict;
        EXPECT_EQ(EmbeddedVerdict(path, temp_), c.installer) << title;
    }
}

TEST_F(SignedPrograms, SignerReadBackThroughWindowsIsTheCertificatesSubject) {
    EXPECT_NE(kTestBuildSigner.find(L"test build"), std::wstring::npos);
    for (const wchar_t* name : kPrograms) {
        const vantreltest::AuthenticodeResult shipped =
            VerifyAuthenticode(vantreltest::ProgramFolder() + L"\\" + name);
        EXPECT_EQ(shipped.verdict, ERROR_SUCCESS) << WideToUtf8(name);
        EXPECT_EQ(shipped.signer, kShippedSigner) << WideToUtf8(name);
        const vantreltest::AuthenticodeResult testBuild =
            VerifyAuthenticode(vantreltest::TestSwitchesProgram(name));
        EXPECT_EQ(testBuild.verdict, ERROR_SUCCESS) << WideToUtf8(name);
        EXPECT_EQ(testBuild.signer, kTestBuildSigner) << WideToUtf8(name);
    }
}

TEST_F(SignedPrograms, InstalledUpdaterAndUninstallerAreTheSignedFiles) {
    const std::wstring folder = temp_ / L"Vantrel";
    ASSERT_EQ(vantreltest::RunProcess(
                  QuoteArgument(vantreltest::ProgramFolder() + L"\\Vantrel Setup.exe") +
                  L" --install-test " + QuoteArgument(folder) + L" --local-photo-packs " +
                  QuoteArgument(vantreltest::PayloadFolder())),
              0u);
    for (const wchar_t* name : {L"Vantrel Updater.exe", L"VantrelUninstall.exe"}) {
        const std::wstring installed = folder + L"\\" + name;
        EXPECT_EQ(ReadBytes(installed), ReadBytes(vantreltest::ProgramFolder() + L"\\" + name))
            << WideToUtf8(name);
        const vantreltest::AuthenticodeResult result = VerifyAuthenticode(installed);
        EXPECT_EQ(result.verdict, ERROR_SUCCESS) << WideToUtf8(name);
        EXPECT_EQ(result.signer, kShippedSigner) << WideToUtf8(name);
    }
}
