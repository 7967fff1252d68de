#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "common/Digest.h"
#include "common/Error.h"
#include "common/FileContents.h"
#include "common/Hex.h"
#include "common/Random.h"
#include "common/ReadOnlyMapping.h"
#include "common/Signature.h"
#include "common/Text.h"
#include "common/UniqueHandle.h"
#include "protection/VerifiedRelease.h"
#include "setup/InstallerMessages.h"
#include "setup/download/PhotoPacks.h"
#include "tests/support/TestSupport.h"
#include "uninstall/UninstallerMessages.h"
#include "updater/transaction/UpdaterMessages.h"

using namespace vantrel;
using vantreltest::ErrorOf;
using vantreltest::TempFolder;

namespace {

constexpr char kEmptyDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr char kAbcDigest[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

UniqueFile OpenForRead(const std::wstring& path) {
    return UniqueFile(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

TEST(TextConversion, EmptyAndValidTextRoundTrips) {
    EXPECT_EQ(Utf8ToWide("", kInstallerText), L"");
    EXPECT_EQ(WideToUtf8(L""), "");
    const std::string text(
        "Gr\xC3\xB6\xC3\x9F"
        "e \xF0\x9F\x91\x95 with\0nul",
        21);
    const std::wstring wide = Utf8ToWide(text, kInstallerText);
    EXPECT_EQ(wide, std::wstring(L"Gr\u00F6\u00DFe \U0001F455 with\0nul", 17));
    EXPECT_EQ(WideToUtf8(wide), text);
}

TEST(TextConversion, InvalidUtf8FailsWithEachProgramsSentence) {
    for (const char* bad : {"\xFF", "\xC0\x80", "\xED\xA0\x80", "ok\xE2\x82", "\x80"}) {
        EXPECT_EQ(ErrorOf([&] { Utf8ToWide(bad, kInstallerText); }), "Invalid UTF-8 text.") << bad;
        EXPECT_EQ(ErrorOf([&] { Utf8ToWide(bad, kUninstallerText); }), "Invalid UTF-8 text.")
            << bad;
        EXPECT_EQ(ErrorOf([&] { Utf8ToWide(bad, kUpdaterText); }), "Invalid UTF-8.") << bad;
    }
}

TEST(TextConversion, UnpairedSurrogateBecomesReplacementCharacter) {
    const std::wstring wide{L'a', static_cast<wchar_t>(0xD800), L'b'};
    EXPECT_EQ(WideToUtf8(wide),
              "a\xEF\xBF\xBD"
              "b");
}

TEST(Hex, DecodeFollowsEachProgramsRule) {
    struct Case {
        const char* text;
        const HexRules* rules;
        const char* expected;  // decoded bytes as hex, or the error sentence
    };
    const Case cases[] = {
        {"0a", &kInstallerHex, "0a"},
        {"0a", &kUpdaterHex, "0a"},
        {"0A", &kInstallerHex, "Invalid release signature encoding."},
        {"0A", &kUpdaterHex, "0a"},
        {"abc", &kInstallerHex, "Invalid release signature encoding."},
        {"abc", &kUpdaterHex, "Invalid hex data."},
        {"0g", &kUpdaterHex, "Invalid encoded data."},
        {"zz1", &kUpdaterHex, "Invalid hex data."},  // odd length is refused before any character
        {"", &kInstallerHex, ""},
        {"00ff7f80", &kInstallerHex, "00ff7f80"},
    };
    for (const Case& c : cases) {
        std::string result;
        try {
            const std::string bytes = DecodeHex(c.text, *c.rules);
            result = EncodeHex(bytes.data(), bytes.size());
        } catch (const Error& error) {
            result = error.what();
        }
        EXPECT_EQ(result, c.expected) << c.text;
    }
}

TEST(Sha256, MemoryDigestsAreStandard) {
    EXPECT_EQ(Sha256Hex("", 0, kInstallerDigest), kEmptyDigest);
    EXPECT_EQ(Sha256Hex("abc", 3, kInstallerDigest), kAbcDigest);
    const Sha256 raw = Sha256Bytes("abc", 3, kUpdaterDigest);
    EXPECT_EQ(EncodeHex(raw.data(), raw.size()), kAbcDigest);
}

TEST(Sha256, FileDigestStreamsWholeFile) {
    TempFolder folder;
    vantreltest::WriteBytes(folder / L"empty", "");
    EXPECT_EQ(
        Sha256FileHex(OpenForRead(folder / L"empty").get(), vantrelprotection::kSoftwareFileDigest),
        kEmptyDigest);

    // Larger than one 1 MiB read, not a multiple of it.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 131 + (i >> 13));
    vantreltest::WriteBytes(folder / L"big", big);
    EXPECT_EQ(Sha256FileHex(OpenForRead(folder / L"big").get(), kPhotoPackDigest),
              Sha256Hex(big.data(), big.size(), kInstallerDigest));
}

TEST(Sha256, InstallerRewindsAndUpdaterHashesFromCurrentPosition) {
    TempFolder folder;
    vantreltest::WriteBytes(folder / L"abc", "xyabc");
    UniqueFile file = OpenForRead(folder / L"abc");
    LARGE_INTEGER two{};
    two.QuadPart = 2;
    ASSERT_TRUE(SetFilePointerEx(file.get(), two, nullptr, FILE_BEGIN));
    EXPECT_EQ(Sha256FileHex(file.get(), vantrelprotection::kSoftwareFileDigest), kAbcDigest);
    ASSERT_TRUE(SetFilePointerEx(file.get(), two, nullptr, FILE_BEGIN));
    EXPECT_EQ(Sha256FileHex(file.get(), kPhotoPackDigest), Sha256Hex("xyabc", 5, kInstallerDigest));
}

TEST(Sha256, UnreadableHandleFailsWithEachProgramsSentence) {
    TempFolder folder;
    vantreltest::WriteBytes(folder / L"data", "data");
    UniqueFile writeOnly(CreateFileW((folder / L"data").c_str(), GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(writeOnly);
    EXPECT_EQ(ErrorOf([&] { Sha256FileHex(writeOnly.get(), kPhotoPackDigest); }),
              "Cannot read photo pack for verification.");
    EXPECT_EQ(
        ErrorOf([&] { Sha256FileHex(writeOnly.get(), vantrelprotection::kSoftwareFileDigest); }),
        "Cannot read a protected software file.");
}

TEST(Signature, VerifiesOnlyTheSignedBytesUnderTheSignersKey) {
    vantreltest::TestSigner signer;
    vantreltest::TestSigner otherSigner;
    const ReleaseKey key = ReleaseKey::FromHex(signer.PublicKeyHex(), kUpdaterSignature);
    const std::string message = "VANTREL-RELEASE-1\nversion=7.80\n";
    const std::string signature = signer.SignHex(message);
    ASSERT_EQ(signature.size(), 128u);

    EXPECT_TRUE(key.VerifyP256Signature(message, signature));
    EXPECT_FALSE(key.VerifyP256Signature(message + "\n", signature));
    EXPECT_FALSE(key.VerifyP256Signature(message, signer.SignHex("another message")));
    EXPECT_FALSE(key.VerifyP256Signature(message, otherSigner.SignHex(message)));
    std::string badHex = signature;
    badHex[5] = 'x';
    EXPECT_FALSE(key.VerifyP256Signature(message, badHex));
    EXPECT_FALSE(key.VerifyP256Signature(message, signature.substr(0, 127)));
    EXPECT_FALSE(ReleaseKey::FromHex("4543533120000000", kUpdaterSignature)
                     .VerifyP256Signature(message, signature));
}

TEST(Signature, TheKeyReadsSignatureTextByItsHoldersRules) {
    vantreltest::TestSigner signer;
    const std::string message = "VANTREL-RELEASE-1\nversion=7.80\n";
    std::string upper = signer.SignHex(message);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Sha256 digest = Sha256Bytes(message.data(), message.size(), kInstallerDigest);
    const std::string_view digestBytes(reinterpret_cast<const char*>(digest.data()), digest.size());

    // The updater reads hex in either case, and refuses with a verdict.
    const ReleaseKey updaterKey = ReleaseKey::FromHex(signer.PublicKeyHex(), kUpdaterSignature);
    EXPECT_TRUE(updaterKey.VerifyP256Signature(message, upper));
    EXPECT_EQ(updaterKey.CheckDigest(digestBytes, upper), SignatureVerdict::kValid);
    // The installer reads lower case only, and says so in its own sentence.
    const ReleaseKey installerKey = ReleaseKey::FromHex(signer.PublicKeyHex(), kInstallerSignature);
    EXPECT_EQ(installerKey.CheckDigest(digestBytes, signer.SignHex(message)),
              SignatureVerdict::kValid);
    EXPECT_EQ(ErrorOf([&] { installerKey.CheckDigest(digestBytes, upper); }),
              "Invalid release signature encoding.");
    EXPECT_FALSE(installerKey.VerifyP256Signature(message, upper));
    EXPECT_EQ(ErrorOf([&] { ReleaseKey::FromHex("abc", kInstallerSignature); }),
              "Invalid release signature encoding.");
    EXPECT_EQ(ErrorOf([&] { ReleaseKey::FromHex("abc", kUpdaterSignature); }), "Invalid hex data.");
}

TEST(Signature, HostSignerOutputVerifiesUnderTheBuiltInKey) {
    // Signed at build time by vantrel-sign with this build tree's release key.
    const std::wstring folder = Utf8ToWide(VANTREL_SIGNED_FIXTURE_DIR, kInstallerText);
    const std::string message = vantreltest::ReadBytes(folder + L"\\sample.dat");
    const std::string signature = vantreltest::ReadBytes(folder + L"\\sample.sig");
    const ReleaseKey key = BuiltInReleaseKey(kUpdaterSignature);
    EXPECT_TRUE(key.VerifyP256Signature(message, signature));
    std::string changed = message;
    changed[changed.size() / 2] ^= 1;
    EXPECT_FALSE(key.VerifyP256Signature(changed, signature));
}

TEST(Random, SixteenLowerHexCharactersThatDiffer) {
    const std::string first = RandomHex16();
    const std::string second = RandomHex16();
    EXPECT_EQ(first.size(), 16u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first, second);
}

TEST(Random, TemporaryNameIsTheNameADotSixteenHexDigitsAndTmp) {
    const std::wstring first = RandomTemporaryName(L"C:\\app\\latest.dat");
    const std::wstring prefix = L"C:\\app\\latest.dat.";
    ASSERT_EQ(first.size(), prefix.size() + 16 + 4);
    EXPECT_EQ(first.substr(0, prefix.size()), prefix);
    EXPECT_EQ(first.substr(prefix.size() + 16), L".tmp");
    EXPECT_EQ(first.substr(prefix.size(), 16).find_first_not_of(L"0123456789abcdef"),
              std::wstring::npos);
    EXPECT_NE(RandomTemporaryName(L"C:\\app\\latest.dat"), first);
}

TEST(MapReadOnly, MapsEveryByteAndSaysWhichStepFailed) {
    TempFolder folder;
    const std::string bytes = vantreltest::PseudoRandomBytes(7, 65536 + 3);
    vantreltest::WriteBytes(folder / L"pack.dat", bytes);
    const UniqueFile file = OpenForRead(folder / L"pack.dat");
    ASSERT_TRUE(file);
    const ReadOnlyMapping mapped = MapReadOnly(file.get(), {"map failed", "view failed"});
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped.Data()), bytes.size()), bytes);
    // The view is read-only: the file cannot change through it.
    MEMORY_BASIC_INFORMATION region{};
    ASSERT_NE(VirtualQuery(mapped.Data(), &region, sizeof region), 0u);
    EXPECT_EQ(region.Protect, static_cast<DWORD>(PAGE_READONLY));

    // Nothing to map in an empty file: the first step fails, with its sentence.
    vantreltest::WriteBytes(folder / L"empty.dat", "");
    const UniqueFile empty = OpenForRead(folder / L"empty.dat");
    ASSERT_TRUE(empty);
    EXPECT_EQ(ErrorOf([&] {
                  MapReadOnly(empty.get(), {"map failed", "view failed"});
              }),
              "map failed");
}

TEST(ReadWholeFile, KeepsEveryByteAndNamesAMissingOrOversizedFile) {
    TempFolder folder;
    const std::string bytes(
        "a\r\nb\0\x1A"
        "c",
        7);
    vantreltest::WriteBytes(folder / L"manifest.dat", bytes);
    EXPECT_EQ(ReadWholeFile(folder / L"manifest.dat", 7), bytes);
    EXPECT_EQ(ReadWholeFile(folder / L"manifest.dat", 65536), bytes);
    const std::wstring large = folder / L"large.dat";
    vantreltest::WriteBytes(large, std::string(65536 * 2 + 1, 'x'));
    EXPECT_EQ(ReadWholeFile(large, 65536 * 2 + 1).size(), 65536u * 2 + 1);
    for (const std::wstring& refused : {folder / L"missing.dat", folder / L"manifest.dat", large}) {
        const std::size_t limit = refused == large ? 65536 * 2 : 6;
        EXPECT_EQ(ErrorOf([&] { ReadWholeFile(refused, limit); }),
                  "Cannot read file: " + WideToUtf8(refused));
    }
}

TEST(ReadWholeFile, ThroughAHandleReadsFromThePointerAndStopsOneBytePastTheLimit) {
    TempFolder folder;
    const std::wstring path = folder / L"journal.dat";
    std::string bytes(65536 * 2 + 5, 'x');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>('a' + i % 26);
    vantreltest::WriteBytes(path, bytes);
    struct Case {
        std::size_t limit;
        LONGLONG from;
        ReadEnd end;
        std::size_t kept;  // how many bytes from `from` on come back
    };
    const Case cases[] = {
        {bytes.size(), 0, ReadEnd::kEndOfFile, bytes.size()},
        {bytes.size() - 1, 0, ReadEnd::kOverLimit, bytes.size() - 1},
        {65536, 0, ReadEnd::kOverLimit, 65536},
        {7, 3, ReadEnd::kOverLimit, 7},
        {bytes.size() - 3, 3, ReadEnd::kEndOfFile, bytes.size() - 3},
        {0, static_cast<LONGLONG>(bytes.size()), ReadEnd::kEndOfFile, 0},
        {0, 0, ReadEnd::kOverLimit, 0},
    };
    for (const Case& c : cases) {
        const UniqueFile file = OpenForRead(path);
        LARGE_INTEGER from{};
        from.QuadPart = c.from;
        ASSERT_TRUE(SetFilePointerEx(file.get(), from, nullptr, FILE_BEGIN));
        const BoundedRead read = ReadWholeFile(file.get(), c.limit);
        EXPECT_EQ(read.end, c.end) << c.limit << " from " << c.from;
        EXPECT_EQ(read.bytes.size(), c.kept) << c.limit << " from " << c.from;
        EXPECT_TRUE(read.bytes == bytes.substr(static_cast<std::size_t>(c.from), c.kept))
            << c.limit << " from " << c.from;
        // Never more than one byte past the limit is taken from the file.
        LARGE_INTEGER position{};
        ASSERT_TRUE(SetFilePointerEx(file.get(), LARGE_INTEGER{}, &position, FILE_CURRENT));
        EXPECT_LE(static_cast<std::size_t>(position.QuadPart - c.from), c.limit + 1);
    }

    // A handle that cannot read ends the read as failed, with nothing read.
    const UniqueFile writeOnly(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(writeOnly);
    const BoundedRead failed = ReadWholeFile(writeOnly.get(), 100);
    EXPECT_EQ(failed.end, ReadEnd::kReadFailed);
    EXPECT_EQ(failed.bytes, "");
}

TEST(DigestComparison, EqualOnlyForIdenticalTexts) {
    EXPECT_TRUE(DigestTextsEqual(kAbcDigest, kAbcDigest));
    std::string last = kAbcDigest;
    last.back() = 'e';
    EXPECT_FALSE(DigestTextsEqual(kAbcDigest, last));
    EXPECT_FALSE(DigestTextsEqual(kAbcDigest, std::string(kAbcDigest).substr(1)));
}
