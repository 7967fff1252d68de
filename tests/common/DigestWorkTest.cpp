// Hashing off the caller's thread: the streamed digest of a download.
#include <gtest/gtest.h>

#include <string>

#include "common/Digest.h"
#include "common/Error.h"
#include "common/Sha256Stream.h"
#include "common/UniqueHandle.h"
#include "tests/support/TestSupport.h"

using namespace vantrel;
using vantreltest::ErrorOf;
using vantreltest::TempFolder;

namespace {

std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 131 + (i >> 13));
    return bytes;
}

// Feeds the stream in pieces of the given sizes, as a download's reads come.
std::string Streamed(const std::string& bytes, std::size_t piece) {
    Sha256Stream stream(kPhotoPackDigest);
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto space = stream.Space();
        const std::size_t count = std::min({piece, space.size(), bytes.size() - at});
        std::copy_n(bytes.data() + at, count, space.data());
        stream.Commit(count);
        at += count;
    }
    return stream.Finish();
}

}  // namespace

TEST(Sha256Stream, EqualsTheOnePassDigestWhateverThePieces) {
    // More bytes than all the buffers hold together, ending inside a buffer.
    const std::string bytes = Pattern(5 * 1024 * 1024 + 4097);
    const std::string expected = Sha256Hex(bytes.data(), bytes.size(), kInstallerDigest);
    for (std::size_t piece : {std::size_t{1} << 20, std::size_t{65521}, std::size_t{3} << 20})
        EXPECT_EQ(Streamed(bytes, piece), expected) << piece;
    EXPECT_EQ(Streamed("", 1), Sha256Hex("", 0, kInstallerDigest));
}

TEST(Sha256Stream, KeptFilePartComesFirstAndMustBeWhole) {
    TempFolder folder;
    const std::string bytes = Pattern(2 * 1024 * 1024 + 5);
    const std::size_t kept = 1024 * 1024 + 3;
    vantreltest::WriteBytes(folder / L"part", bytes.substr(0, kept));
    UniqueFile file(CreateFileW((folder / L"part").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file);
    {
        Sha256Stream stream(kPhotoPackDigest);
        stream.AddFile(file.get(), kept);  // rewinds: the pointer may stand anywhere
        const std::string rest = bytes.substr(kept);
        std::size_t at = 0;
        while (at < rest.size()) {
            const auto space = stream.Space();
            const std::size_t count = std::min(space.size(), rest.size() - at);
            std::copy_n(rest.data() + at, count, space.data());
            stream.Commit(count);
            at += count;
        }
        EXPECT_EQ(stream.Finish(), Sha256Hex(bytes.data(), bytes.size(), kInstallerDigest));
    }
    Sha256Stream shortFile(kPhotoPackDigest);
    EXPECT_EQ(ErrorOf([&] { shortFile.AddFile(file.get(), kept + 1); }),
              "Cannot read photo pack for verification.");
}
