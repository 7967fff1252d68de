// The patch index on the host, signed with a key of the suite's own: what the
// updater accepts, and the table of everything it must refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Error.h"
#include "tools/sign/SigningKey.h"
#include "updater/rules/PatchIndex.h"

using namespace vantrel;

namespace {

const std::string kA(64, 'a');
const std::string kB(64, 'b');
const std::string kC(64, 'c');
const std::string kD(64, 'd');

class PatchIndexes : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        key_ = new vantreltools::PrivateKey(vantreltools::PrivateKey::Generate());
    }
    static void TearDownTestSuite() { delete key_; }

    static std::vector<PatchEntry> Parse(std::string_view text, std::string_view signature) {
        const std::string publicKey = key_->PublicKeyHex();
        return ParsePatchIndex(text, signature,
                               [&publicKey](std::string_view message, std::string_view hex) {
                                   return vantreltools::VerifyHex(publicKey, message, hex);
                               });
    }
    static std::string ErrorOfSigned(const std::string& text) {
        try {
            Parse(text, key_->SignHex(text));
        } catch (const Error& error) {
            return error.what();
        }
        return "";
    }
    static std::string Sign(std::string_view text) { return key_->SignHex(text); }

    static vantreltools::PrivateKey* key_;
};

vantreltools::PrivateKey* PatchIndexes::key_ = nullptr;

std::string Index(const std::vector<std::string>& lines) {
    std::string text = "VANTREL-DELTAS-1\n";
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

TEST_F(PatchIndexes, WhatThePublisherWritesIsReadBackInOrder) {
    const std::vector<PatchEntry> entries = {
        {kA, kB, kC, 1, 2147483648ULL}, {kA, kC, kD, 2147483648ULL, 1}, {kB, kC, kD, 700, 9000}};
    std::string text = "VANTREL-DELTAS-1\n";
    for (const PatchEntry& entry : entries)
        text += PatchIndexLine(entry);
    EXPECT_EQ(Parse(text, Sign(text)), entries);
    EXPECT_TRUE(Parse(Index({}), Sign(Index({}))).empty());
}

TEST_F(PatchIndexes, AnIndexOfTheLargestSizeAndEntryCountIsAccepted) {
    std::vector<std::string> lines;
    for (int i = 0; i < 250; ++i) {
        char digest[65];
        std::snprintf(digest, sizeof digest, "%064x", i);
        lines.push_back(std::string(digest) + " " + kB + " " + kC + " 1000000000 2000000000");
    }
    const std::string text = Index(lines);
    ASSERT_LE(text.size(), kMaxPatchIndexSize);
    EXPECT_EQ(Parse(text, Sign(text)).size(), 250u);
    lines.push_back(kD + " " + kA + " " + kC + " 1 1");
    EXPECT_EQ(ErrorOfSigned(Index(lines)), kInvalidPatchIndex);
}

TEST_F(PatchIndexes, NothingIsReadBeforeTheSignatureIsGood) {
    const std::string text = Index({kA + " " + kB + " " + kC + " 10 20"});
    const std::string signature = Sign(text);
    std::string otherText = text;
    otherText[otherText.size() - 2] = '1';  // source size 21
    std::string otherSignature = signature;
    otherSignature[5] = otherSignature[5] == '0' ? '1' : '0';
    for (const auto& [candidate, candidateSignature] :
         std::vector<std::pair<std::string, std::string>>{{otherText, signature},
                                                          {text, otherSignature},
                                                          {text, ""},
                                                          {text, signature + "0"},
                                                          {"", Sign("")}}) {
        EXPECT_THROW(Parse(candidate, candidateSignature), Error);
    }
    EXPECT_EQ(Parse(text, signature).size(), 1u);
}

TEST_F(PatchIndexes, EveryMalformedIndexIsRefused) {
    const std::string line = kA + " " + kB + " " + kC + " 10 20";
    const std::string digests = kA + " " + kB + " " + kC;
    const std::vector<std::string> cases = {
        "VANTREL-DELTAS-2\n" + line + "\n",
        "VANTREL-UPDATE-1\n" + line + "\n",
        Index({line}).substr(0, Index({line}).size() - 1),  // no final line feed
        Index({line + "\r"}),
        Index({line + " "}),
        Index({kA + "  " + kB + " " + kC + " 10 20"}),
        Index({digests + " 10"}),
        Index({digests}),
        Index({digests + " 10 20 x"}),
        Index({digests + " 0 20"}),
        Index({digests + " 10 0"}),
        Index({digests + " 010 20"}),
        Index({digests + " 10 020"}),
        Index({digests + " -1 20"}),
        Index({digests + " 2147483649 20"}),
        Index({digests + " 10 2147483649"}),
        Index({digests + " 99999999999 20"}),
        Index({kA + " " + kA + " " + kC + " 10 20"}),  // a patch of a content to itself
        Index({std::string(64, 'A') + " " + kB + " " + kC + " 10 20"}),
        Index({kA.substr(1) + " " + kB + " " + kC + " 10 20"}),
        Index({kA + " " + kB + "0 " + kC + " 10 20"}),
        Index({kA + " " + kB + " " + kC + "g 10 20"}),
        Index({kB + " " + kC + " " + kD + " 10 20", line}),  // out of order
        Index({line, line}),                                 // twice
        Index({line, ""}),
        "\n" + Index({line}),
        Index({line}) + std::string(kMaxPatchIndexSize, '\n'),
    };
    for (const std::string& text : cases)
        EXPECT_EQ(ErrorOfSigned(text), kInvalidPatchIndex) << text.substr(0, 300);
    EXPECT_EQ(ErrorOfSigned(Index({line})), "");
}

}  // namespace
