#include <gtest/gtest.h>

#include <filesystem>

#include "tools/common/HostFiles.h"
#include "tools/sign/SigningKey.h"

using namespace vantreltools;
namespace fs = std::filesystem;

class SigningKeyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("vantrel-sign-test-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        GenerateKeyPair(folder_ / "a");
        GenerateKeyPair(folder_ / "b");
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

TEST_F(SigningKeyTest, KeyPairFilesHaveTheirForms) {
    const std::string publicHex = ReadFileBytes(folder_ / "a" / "release-public.hex");
    ASSERT_EQ(publicHex.size(), 145u);
    EXPECT_EQ(publicHex.substr(0, 16), "4543533120000000");
    EXPECT_EQ(publicHex.find_first_not_of("0123456789abcdef"), 144u);
    EXPECT_EQ(PublicKeyHex(folder_ / "a" / "release-private.pem") + "\n", publicHex);
    EXPECT_EQ(
        fs::status(folder_ / "a" / "release-private.pem").permissions() & fs::perms::others_read,
        fs::perms::none);
}

TEST_F(SigningKeyTest, SignatureVerifiesOnlyForItsMessageAndKey) {
    const fs::path keyA = folder_ / "a" / "release-private.pem";
    const std::string publicA = PublicKeyHex(keyA);
    const std::string publicB = PublicKeyHex(folder_ / "b" / "release-private.pem");
    const std::string message = "VANTREL-RELEASE-1\nversion=7.80\n";
    const std::string signature = SignHex(keyA, message);
    ASSERT_EQ(signature.size(), 128u);
    EXPECT_EQ(signature.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(VerifyHex(publicA, message, signature));
    EXPECT_FALSE(VerifyHex(publicB, message, signature));
    EXPECT_FALSE(VerifyHex(publicA, message + "x", signature));
}
