// Hashing off the caller's thread: the streamed digest of a download and the
// pool that hashes many files, whose verdicts must keep the caller's order.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/Digest.h"
#include "common/DigestChecks.h"
#include "common/Error.h"
#include "common/Sha256Stream.h"
#include "common/UniqueHandle.h"
#include "setup/InstallerMessages.h"
#include "setup/download/PhotoPacks.h"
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

// Each step: how long its digest takes, and how it fails (if at all). The
// first failure in the order added is the one thrown, however the threads
// happen to finish.
TEST(DigestChecks, FirstFailureInTheOrderAddedWins) {
    enum class Fails { kNo, kJudge, kDigest, kDigestOtherType };
    struct Step {
        int milliseconds;
        Fails fails;
    };
    struct Case {
        const char* title;
        std::vector<Step> steps;
        std::string expected;  // the sentence of step N is "step N"; empty: all pass
    } cases[] = {
        {"all pass", {{30, Fails::kNo}, {0, Fails::kNo}, {10, Fails::kNo}}, ""},
        {"slow early judge before fast later failures",
         {{0, Fails::kNo}, {200, Fails::kJudge}, {0, Fails::kDigest}, {0, Fails::kJudge}},
         "step 1"},
        {"slow early digest failure", {{200, Fails::kDigest}, {0, Fails::kJudge}}, "step 0"},
        {"any exception type is carried back",
         {{0, Fails::kNo}, {50, Fails::kDigestOtherType}, {0, Fails::kJudge}},
         kUnexpectedFailureMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        DigestChecks checks;
        std::vector<int> judged;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step step = c.steps[i];
            const std::string sentence = "step " + std::to_string(i);
            checks.Add(
                [step, sentence]() -> std::string {
                    std::this_thread::sleep_for(std::chrono::milliseconds(step.milliseconds));
                    if (step.fails == Fails::kDigest)
                        throw Error(sentence);
                    if (step.fails == Fails::kDigestOtherType)
                        throw std::logic_error("not a sentence");
                    return sentence;
                },
                [&judged, step, i](const std::string& digest) {
                    judged.push_back(static_cast<int>(i));
                    if (step.fails == Fails::kJudge)
                        throw Error(digest);
                });
        }
        std::string outcome;
        try {
            checks.Settle();
        } catch (...) {
            outcome = HandledFailureSentence();
        }
        EXPECT_EQ(outcome, c.expected);
        // Judges ran in order and none after the failure.
        for (std::size_t i = 0; i < judged.size(); ++i)
            EXPECT_EQ(judged[i], static_cast<int>(i));
    }
}

TEST(DigestChecks, KnownDigestsAreJudgedInTheirTurn) {
    DigestChecks checks;
    checks.Add(
        [] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return std::string("hashed");
        },
        [](const std::string& digest) { throw Error("first: " + digest); });
    checks.AddKnown("known", [](const std::string& digest) { throw Error("second: " + digest); });
    EXPECT_EQ(ErrorOf([&] { checks.Settle(); }), "first: hashed");
}
