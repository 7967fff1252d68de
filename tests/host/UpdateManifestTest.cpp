// The update manifest rules on the host, with a signing key of the suite's
// own: versions, the file-name rule, every parsing step and the plan figures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Error.h"
#include "tests/updater/UpdateManifestCases.h"
#include "tools/sign/SigningKey.h"
#include "updater/rules/ChangePlan.h"
#include "updater/rules/UpdateManifest.h"

using namespace vantrel;

namespace {

const char kEdition[] = "server-id";

std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& error) {
        return error.what();
    }
    return "";
}

class SignedManifests : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        key_ = new vantreltools::PrivateKey(vantreltools::PrivateKey::Generate());
    }
    static void TearDownTestSuite() { delete key_; }

    static UpdateManifest Parse(std::string_view text, std::string_view signature) {
        const std::string publicKey = key_->PublicKeyHex();
        return ParseUpdateManifest(
            text, signature,
            [&publicKey](std::string_view message, std::string_view signatureHex) {
                return vantreltools::VerifyHex(publicKey, message, signatureHex);
            },
            kEdition);
    }
    static std::string Sign(std::string_view text) { return key_->SignHex(text); }

    static vantreltools::PrivateKey* key_;
};

vantreltools::PrivateKey* SignedManifests::key_ = nullptr;

}  // namespace

TEST(UpdateVersions, ParseTwoToFourPartsOfUpToFiveDigits) {
    using Parts = std::array<std::uint32_t, 4>;
    EXPECT_EQ(ParseUpdateVersion("7.80").components, (Parts{7, 80, 0, 0}));
    EXPECT_EQ(ParseUpdateVersion("07.080.0.1").components, (Parts{7, 80, 0, 1}));
    EXPECT_EQ(ParseUpdateVersion("99999.0.00000.99999").components, (Parts{99999, 0, 0, 99999}));
    EXPECT_EQ(ParseUpdateVersion("00001.00002.00003.00004").components, (Parts{1, 2, 3, 4}));
    for (const char* text :
         {"", "7", "7.80.", "7..80", ".7", "7.80.0.0.0", "7.123456", "7.80 ", " 7.80", "7.8a",
          "7.-1", "+7.80", "7,80", "000001.2", "00001.00002.00003.000004"})
        EXPECT_EQ(ErrorOf([&] { ParseUpdateVersion(text); }), "Invalid update version.") << text;
}

TEST(UpdateVersions, CompareComponentByComponent) {
    struct Row {
        const char* a;
        const char* b;
        int expected;
    };
    for (const Row& row :
         {Row{"7.80", "7.80.0.0", 0}, Row{"7.9", "7.80", -1}, Row{"7.80", "7.79.99999", 1},
          Row{"7.80.0.1", "7.80", 1}, Row{"8.0", "7.99999", 1}, Row{"07.080", "7.80", 0}})
        EXPECT_EQ(CompareUpdateVersions(row.a, row.b), row.expected) << row.a << " " << row.b;
    EXPECT_EQ(ErrorOf([] { CompareUpdateVersions("7", "x"); }), "Invalid update version.");
    EXPECT_EQ(ErrorOf([] { CompareUpdateVersions("7.80", "7."); }), "Invalid update version.");
}

TEST(UpdateFileNames, TheRuleTable) {
    for (const char* name : {"Vantrel Tessivo.exe",
                             "Vantrel Bitmap Index.exe",
                             "Vantrel Updater.exe",
                             "VantrelUninstall.exe",
                             "Vantrel Mockup Renderer.exe",
                             "llama-server.exe",
                             "START-HERE-Hinglish.txt",
                             "UPGRADE-v5.2-Hinglish.md",
                             "vantrel-ocr-characters.txt",
                             "THIRD-PARTY-NOTICES.txt",
                             "ONNX-RUNTIME-LICENSE.txt",
                             "PADDLE-OCR-LICENSE.txt",
                             "QWEN-LICENSE.txt",
                             "LLAMA-LICENSE.txt",
                             "LOCAL-AI-NOTICES.txt",
                             "NLOHMANN-JSON-LICENSE.txt",
                             "local-vision-downloads.json",
                             "offline-assets.sha256",
                             "vantrel-release.dat",
                             "vantrel-release.sig",
                             "MOCKUP-RENDERER-NOTICES.txt",
                             "sample-shirts.csv",
                             "model.gguf",
                             "x.onnx",
                             "a..dll",
                             "ggml-cpu-x64.dll",
                             "a b+c_d.dll"})
        EXPECT_TRUE(IsAllowedUpdateFileName(name)) << name;

    // Safe in shape but of no kind an update may deliver (a lone leading dot
    // is no extension).
    for (const char* name : {"shirts.csv", "model.GGUF", "x.DLL", "model.bin", "notes.md",
                             "other.exe", "vantrel updater.exe", "sample-.CSV", "Sample-a.csv",
                             "readme.txt", "x.dll.txt", "dll", ".dll"}) {
        EXPECT_TRUE(IsSafeUpdateFileName(name)) << name;
        EXPECT_FALSE(IsAllowedUpdateFileName(name)) << name;
    }
    // Unsafe in shape: no folders, drives, streams or wildcards, ever.
    for (const std::string& name : std::vector<std::string>{
             "", ".", "..", "sub/x.dll", "sub\\x.dll", "x.dll.", "x.dll ", " x.dll", "C:x.dll",
             "x.dll:stream", "*.dll", "x?.dll", "x\t.dll", std::string(96, 'a') + ".dll",
             "\xC3\xA9.dll", std::string("a\0.dll", 6)}) {
        EXPECT_FALSE(IsSafeUpdateFileName(name)) << name;
        EXPECT_FALSE(IsAllowedUpdateFileName(name)) << name;
    }
    EXPECT_TRUE(IsAllowedUpdateFileName(std::string(95, 'a') + ".dll"));  // 99 bytes
}

TEST(UpdateFileNames, DigestText) {
    EXPECT_TRUE(IsSha256Hex(std::string(64, '0')));
    EXPECT_TRUE(IsSha256Hex("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
    for (const std::string& text :
         {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'),
          std::string(63, 'a') + "g", std::string(63, 'a') + " ", std::string()})
        EXPECT_FALSE(IsSha256Hex(text)) << text;
}

TEST_F(SignedManifests, EveryCaseOfTheTable) {
    for (const updatetest::ManifestCase& each : updatetest::UpdateManifestCases(kEdition)) {
        std::string signature = Sign(each.signedText);
        if (each.signatureLineFeed)
            signature += "\n";
        EXPECT_EQ(ErrorOf([&] { Parse(each.text, signature); }), each.expected) << each.title;
    }
}

TEST_F(SignedManifests, KeepsTheTextsAndOrdersNamesByteWise) {
    const std::string text = updatetest::Header("7.81", "7.80", kEdition) +
                             updatetest::Lines(updatetest::RequiredEntries()) +
                             std::string(64, 'a') + " 2147483648 ggml.dll.dll\n" +
                             std::string(64, 'b') + " 7 ggml.dll";
    const std::string signature = Sign(text);
    const UpdateManifest manifest = Parse(text, signature);
    EXPECT_EQ(manifest.version, "7.81");
    EXPECT_EQ(manifest.minimum, "7.80");
    EXPECT_EQ(manifest.text, text);
    EXPECT_EQ(manifest.signature, signature);

    std::vector<std::string> names;
    for (const auto& [name, file] : manifest.files)
        names.push_back(name);
    // Upper-case letters before lower-case ones, a prefix before its longer names.
    EXPECT_EQ(names, (std::vector<std::string>{"MOCKUP-RENDERER-NOTICES.txt", "Vantrel Tessivo.exe",
                                               "Vantrel Updater.exe", "ggml.dll", "ggml.dll.dll",
                                               "offline-assets.sha256", "vantrel-release.dat",
                                               "vantrel-release.sig"}));
    EXPECT_EQ(manifest.files.at("ggml.dll.dll"), (UpdateFile{std::string(64, 'a'), 2147483648ULL}));
    EXPECT_EQ(manifest.files.at("ggml.dll"), (UpdateFile{std::string(64, 'b'), 7}));
    EXPECT_EQ(manifest.files.at("Vantrel Tessivo.exe").size, 70144u);
}

TEST_F(SignedManifests, AVerifierThatFailsOrThrowsIsAnInvalidSignature) {
    const std::string text = updatetest::Header("7.81", "7.80", kEdition) +
                             updatetest::Lines(updatetest::RequiredEntries());
    const std::string signature = Sign(text);
    const std::string invalid = "Update signature is invalid. No software files were changed.";
    EXPECT_EQ(ErrorOf([&] {
                  ParseUpdateManifest(
                      text, signature, [](auto, auto) -> bool { throw 1; }, kEdition);
              }),
              invalid);
    EXPECT_EQ(ErrorOf([&] {
                  ParseUpdateManifest(
                      text, signature, [](auto, auto) { return false; }, kEdition);
              }),
              invalid);
    // The verifier sees exactly the received bytes.
    std::string seenText, seenSignature;
    ParseUpdateManifest(
        text, signature,
        [&](std::string_view t, std::string_view s) {
            seenText = t;
            seenSignature = s;
            return true;
        },
        kEdition);
    EXPECT_EQ(seenText, text);
    EXPECT_EQ(seenSignature, signature);
}

TEST(PlanFigures, MegabytesRoundUp) {
    UpdateManifest manifest;
    manifest.files = {{"a.dll", {std::string(64, 'a'), 1}},
                      {"b.dll", {std::string(64, 'b'), 1048575}},
                      {"c.dll", {std::string(64, 'c'), 1048576}},
                      {"d.gguf", {std::string(64, 'd'), 2147483648ULL}}};
    struct Row {
        ChangePlan plan;
        std::uint64_t megabytes;
    };
    for (const Row& row :
         {Row{{}, 0}, Row{{"a.dll"}, 1}, Row{{"c.dll"}, 1}, Row{{"a.dll", "b.dll"}, 1},
          Row{{"a.dll", "c.dll"}, 2}, Row{{"d.gguf", "a.dll"}, 2049}}) {
        const PlanFigures figures = FiguresOf(row.plan, manifest);
        EXPECT_EQ(figures.changedFiles, row.plan.size());
        EXPECT_EQ(figures.downloadMegabytes, row.megabytes) << row.plan.size();
    }
}
