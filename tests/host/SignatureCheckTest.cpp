// The build's check of a signed program's certificate table, on small PE
// files with tables laid out the way a signing tool writes them and edited
// one way each. The suite signed_installers_test runs the same check on
// programs that osslsigncode signed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/Error.h"
#include "tests/host/SignedImage.h"
#include "tools/pack/SignatureCheck.h"

using namespace signedimage;

namespace {

constexpr char kAccepted[] = "accepted";
constexpr char kNoTable[] =
    "The program has no certificate table at its end: sign it after everything else is appended "
    "to it.";
constexpr char kNotOne[] =
    "The certificate table does not hold exactly one PKCS#7 signature: sign the program again "
    "from its unsigned build.";
constexpr char kHidden[] =
    "The certificate table holds data after its signature: sign the program again from its "
    "unsigned build.";

std::string Check(const std::string& bytes) {
    // A copy of exactly the file's size, so that a read beyond it is seen by
    // the sanitizers.
    const std::vector<std::uint8_t> file(bytes.begin(), bytes.end());
    try {
        vantreltools::CheckSignatureTable(file.data(), file.size());
        return kAccepted;
    } catch (const vantrel::Error& error) {
        return error.what();
    }
}

}  // namespace

TEST(SignatureCheck, OneSignatureAndItsAlignmentOnlyAndNothingHidden) {
    const std::string image = Image(0x400);
    // 1947 bytes of signature, as osslsigncode's often are: five bytes short
    // of the 8-byte boundary.
    const std::string signature = DerSequence(1943);
    const std::string zeros5(5, '\0');
    const auto signedWith = [&](const std::string& table) { return WithTable(image, table); };
    // The usual table with one field of its entry changed.
    const auto entryEdited = [&](std::size_t at, std::uint64_t value, int width) {
        std::string table = Certificate(signature, zeros5);
        Put(table, at, value, width);
        return signedWith(table);
    };
    const struct {
        const char* title;
        std::string file;
        const char* expected;
    } cases[] = {
        {"alignment inside the entry", signedWith(Certificate(signature, zeros5)), kAccepted},
        {"alignment after the entry", signedWith(Certificate(signature) + zeros5), kAccepted},
        {"no alignment needed", signedWith(Certificate(DerSequence(1940))), kAccepted},
        {"short-form length",
         signedWith(Certificate(std::string("\x30\x03xyz"), std::string(3, '\0'))), kAccepted},
        {"seven zero bytes", signedWith(Certificate(DerSequence(1940), std::string(7, '\0'))),
         kAccepted},
        {"eight zero bytes", signedWith(Certificate(DerSequence(1940), std::string(8, '\0'))),
         kHidden},
        {"data in the alignment", signedWith(Certificate(signature, std::string("\0\0\0\0\1", 5))),
         kHidden},
        {"data after the entry", signedWith(Certificate(signature, zeros5) + "HIDDEN!!"), kHidden},
        {"second entry",
         signedWith(Certificate(signature, zeros5) + Certificate(signature, zeros5)), kHidden},
        {"unsigned", image, kNoTable},
        {"one byte after the table", signedWith(Certificate(signature, zeros5)) + '\0', kNoTable},
        {"table shorter than an entry header", signedWith(std::string(7, '\0')), kNotOne},
        {"entry length below its header", entryEdited(0, 7, 4), kNotOne},
        {"entry longer than the table",
         entryEdited(0, Certificate(signature, zeros5).size() + 1, 4), kNotOne},
        {"revision 1", signedWith(Certificate(signature, zeros5, 0x0100)), kNotOne},
        {"X.509 certificate type", signedWith(Certificate(signature, zeros5, 0x0200, 0x0001)),
         kNotOne},
        {"not a sequence", entryEdited(8, 0x31, 1), kNotOne},
        {"indefinite length", entryEdited(9, 0x80, 1), kNotOne},
        {"length of five bytes", entryEdited(9, 0x85, 1), kNotOne},
        {"signature longer than its entry", entryEdited(0, 8 + signature.size() - 1, 4), kNotOne},
        {"length bytes cut off by the entry",
         signedWith(Certificate(std::string("\x30\x84\x00", 3))), kNotOne},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Check(c.file), c.expected) << c.title;
}
