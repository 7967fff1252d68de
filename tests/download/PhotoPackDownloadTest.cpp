// Downloads into the photo pack cache against the fault-injecting HTTPS test
// server, whose certificate the test prefix trusts through its own test CA.
#include <gtest/gtest.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "common/Error.h"
#include "common/Text.h"
#include "common/UniqueHandle.h"
#include "setup/InstallerMessages.h"
#include "setup/download/PhotoPacks.h"
#include "setup/download/StatusReporter.h"
#include "tests/download/TestPacks.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

using namespace vantrel;
using vantreltest::ErrorOf;
using vantreltest::Pack;
using vantreltest::PackBytes;
using vantreltest::TempFolder;
namespace server = testserver;

namespace {

constexpr char kUnavailable[] =
    "Photo pack unavailable on the download website. "
    "Existing software was not changed. Contact Vantrel support.";

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

class PhotoPackDownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server::Reset();
        SetStatusReporter([this](const std::wstring& text) { statuses.push_back(text); });
    }
    void TearDown() override { SetStatusReporter(nullptr); }

    std::wstring Final(std::uint32_t id) const {
        return cache + L"\\" + Utf8ToWide(Pack(id).expectedDigest, kInstallerText);
    }
    std::wstring Partial(std::uint32_t id) const { return Final(id) + L".part"; }
    void WritePartial(std::uint32_t id, const std::string& bytes) const {
        CreateDirectoryW(cache.c_str(), nullptr);
        vantreltest::WriteBytes(Partial(id), bytes);
    }
    // Ranges the server was asked for, one per request; "" for a whole pack.
    static std::vector<std::string> Ranges() {
        std::vector<std::string> ranges;
        for (const server::Request& request : server::Requests())
            ranges.push_back(request.range);
        return ranges;
    }
    void ExpectCompleteDownload(std::uint32_t id, const std::wstring& returned) const {
        EXPECT_EQ(returned, Final(id));
        EXPECT_EQ(vantreltest::ReadBytes(Final(id)), PackBytes(id));
        EXPECT_FALSE(vantreltest::Exists(Partial(id)));
    }
    // What a failure leaves: the partial file, holding only bytes of the pack.
    void ExpectPartialPrefix(std::uint32_t id, std::size_t atLeast = 0) const {
        EXPECT_FALSE(vantreltest::Exists(Final(id)));
        ASSERT_TRUE(vantreltest::Exists(Partial(id)));
        const std::string kept = vantreltest::ReadBytes(Partial(id));
        EXPECT_GE(kept.size(), atLeast);
        EXPECT_LE(kept.size(), PackBytes(id).size());
        EXPECT_TRUE(PackBytes(id).compare(0, kept.size(), kept) == 0)
            << "the partial file holds foreign bytes";
    }

    TempFolder folder;
    std::wstring cache = folder / L"cache";
    std::vector<std::wstring> statuses;
};

}  // namespace

TEST_F(PhotoPackDownloadTest, CompleteCacheFileIsUsedWithoutAnyConnection) {
    const std::uint32_t id = 373;
    CreateDirectoryW(cache.c_str(), nullptr);
    vantreltest::WriteBytes(Final(id), PackBytes(id));
    EXPECT_EQ(DownloadPhotoPack(Pack(id), cache), Final(id));
    EXPECT_TRUE(server::Requests().empty());
    EXPECT_TRUE(statuses.empty()) << "nothing is reported for a pack already in the cache";
}

TEST_F(PhotoPackDownloadTest, DefaultCacheIsUnderLocalApplicationData) {
    const std::uint32_t id = 378;
    UniqueCoTaskString localAppData;
    ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, localAppData.put()), S_OK);
    const std::wstring base = std::wstring(localAppData.get()) + L"\\Vantrel Setup Cache";
    const std::wstring expected =
        base + L"\\photo-packs\\" + Utf8ToWide(Pack(id).expectedDigest, kInstallerText);
    vantreltest::RemoveTree(base);

    EXPECT_EQ(DownloadPhotoPack(Pack(id), L""), expected);
    EXPECT_EQ(vantreltest::ReadBytes(expected), PackBytes(id));
    vantreltest::RemoveTree(base);
}

TEST_F(PhotoPackDownloadTest, FreshDownloadAsksForTheWholeObjectAndReportsProgress) {
    const std::uint32_t id = 375;
    const ULONGLONG started = GetTickCount64();
    ExpectCompleteDownload(id, DownloadPhotoPack(Pack(id), cache));
    const ULONGLONG elapsed = GetTickCount64() - started;

    const std::vector<server::Request> requests = server::Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/objects/" + std::string(Pack(id).expectedDigest));
    EXPECT_EQ(requests[0].range, "");
    EXPECT_EQ(requests[0].userAgent, "Vantrel-Compact-Setup/5.97");
    EXPECT_EQ(requests[0].acceptEncoding, "identity");

    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(
        statuses[0],
        L"Preparing full-quality photo pack 3 / 6. Internet is needed only for installation.");
    // The first chunk always reports; later ones at most every 500 ms.
    const std::wstring prefix = L"Downloading photo pack 3 / 6: ";
    const std::wstring suffix = L" / 2 MB. Original 8K quality retained.";
    EXPECT_TRUE(statuses[1] == prefix + L"0" + suffix || statuses[1] == prefix + L"1" + suffix)
        << WideToUtf8(statuses[1]);
    for (std::size_t i = 2; i < statuses.size(); ++i)
        EXPECT_EQ(statuses[i].rfind(prefix, 0), 0u);
    EXPECT_LE(statuses.size() - 1, 1 + elapsed / 500)
        << "progress is reported at most every 500 ms";
}

TEST_F(PhotoPackDownloadTest, PartialFileResumesFromItsLength) {
    const std::uint32_t id = 374;
    const std::uint64_t size = Pack(id).size;
    const std::string exactRange =
        "bytes 100-" + std::to_string(size - 1) + "/" + std::to_string(size);
    struct Case {
        const char* title;
        std::string answer;  // the server's answer to the range request
        std::string expected;
    } cases[] = {
        {"206 with the exact range",
         R"({"status": 206, "content_range": )" + Quoted(exactRange) + "}", ""},
        {"206 from the start",
         R"({"status": 206, "content_range": "bytes 0-)" + std::to_string(size - 1) + "/" +
             std::to_string(size) + "\"}",
         "The download website returned an unexpected photo pack range. Retry installation."},
        {"206 of a larger object",
         R"({"status": 206, "content_range": "bytes 100-)" + std::to_string(size) + "/" +
             std::to_string(size + 1) + "\"}",
         "The download website returned an unexpected photo pack range. Retry installation."},
        {"206 without Content-Range", R"({"status": 206, "content_range": null})",
         "The download website returned an unexpected photo pack range. Retry installation."},
        {"206 with a length other than the rest",
         R"({"status": 206, "content_length": )" + std::to_string(size) + "}",
         "Photo pack download size does not match the signed release."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        SetUp();
        WritePartial(id, PackBytes(id).substr(0, 100));
        server::Script({c.answer});
        const std::string error = ErrorOf([&] { DownloadPhotoPack(Pack(id), cache); });
        EXPECT_EQ(error, c.expected);
        EXPECT_EQ(Ranges(), std::vector<std::string>{"bytes=100-"});
        if (c.expected.empty()) {
            EXPECT_EQ(vantreltest::ReadBytes(Final(id)), PackBytes(id));
            EXPECT_FALSE(vantreltest::Exists(Partial(id)));
        } else {
            EXPECT_EQ(vantreltest::ReadBytes(Partial(id)), PackBytes(id).substr(0, 100))
                << "the partial file is kept";
            EXPECT_FALSE(vantreltest::Exists(Final(id)));
        }
        vantreltest::RemoveTree(cache);
    }
}

// The digest is taken while the bytes arrive, starting with those already on
// disk: a kept part with a foreign byte fails the check as surely as a damaged
// transfer, wherever the kept part ends against the hashing buffers.
TEST_F(PhotoPackDownloadTest, ResumedDownloadIsHashedFromTheKeptPartOn) {
    const std::uint32_t id = 375;  // 3 MiB: the kept part may span whole buffers
    const std::string& bytes = PackBytes(id);
    struct Case {
        std::size_t kept;
        bool damaged;
    } cases[] = {{1, false},       {1048575, false}, {1048576, false},
                 {2097153, false}, {2097153, true},  {1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kept) + (c.damaged ? " damaged" : ""));
        SetUp();
        std::string kept = bytes.substr(0, c.kept);
        if (c.damaged)
            kept[kept.size() / 2] ^= 0x20;
        WritePartial(id, kept);
        const std::string error = ErrorOf([&] { DownloadPhotoPack(Pack(id), cache); });
        EXPECT_EQ(Ranges(), std::vector<std::string>{"bytes=" + std::to_string(c.kept) + "-"});
        if (!c.damaged) {
            EXPECT_EQ(error, "");
            ExpectCompleteDownload(id, Final(id));
        } else {
            EXPECT_EQ(error,
                      "Photo pack checksum failed. "
                      "Retry installation; no software files were installed.");
            EXPECT_EQ(vantreltest::ReadBytes(Partial(id)), kept + bytes.substr(c.kept));
            EXPECT_FALSE(vantreltest::Exists(Final(id)));
        }
        vantreltest::RemoveTree(cache);
    }
}

TEST_F(PhotoPackDownloadTest, WholePackAnswerToARangeRequestRestartsTheFile) {
    const std::uint32_t id = 377;
    const std::uint64_t size = Pack(id).size;
    // The kept bytes are wrong: only a real restart gives the right pack.
    WritePartial(id, std::string(100, 'x'));
    server::Script({R"({"status": 200})"});
    ExpectCompleteDownload(id, DownloadPhotoPack(Pack(id), cache));
    EXPECT_EQ(Ranges(), std::vector<std::string>{"bytes=100-"});

    // Cut short, the restarted file holds only bytes of the new answer.
    DeleteFileW(Final(id).c_str());
    WritePartial(id, std::string(100, 'x'));
    server::Reset();
    server::Script({R"({"status": 200, "cut_after": 50})"});
    EXPECT_NE(ErrorOf([&] { DownloadPhotoPack(Pack(id), cache); }), "");
    ExpectPartialPrefix(id);

    // A whole-pack answer must announce the whole size, not the rest.
    WritePartial(id, PackBytes(id).substr(0, 100));
    DeleteFileW(Final(id).c_str());
    server::Reset();
    server::Script({R"({"status": 200, "content_length": )" + std::to_string(size - 100) + "}"});
    EXPECT_EQ(ErrorOf([&] { DownloadPhotoPack(Pack(id), cache); }),
              "Photo pack download size does not match the signed release.");
    EXPECT_FALSE(vantreltest::Exists(Final(id)));
}

TEST_F(PhotoPackDownloadTest, KeptPartialFileIsRestartedOrFinishedByItsLengthAndDigest) {
    const std::uint32_t id = 376;
    std::string damaged = PackBytes(id);
    damaged[12345] ^= 0x40;
    struct Case {
        const char* title;
        std::string partial;
        std::vector<std::string> ranges;  // what the server must be asked
    } cases[] = {
        {"longer than the pack", PackBytes(id) + std::string(4096, 'x'), {""}},
        {"full length, right digest", PackBytes(id), {}},
        {"full length, wrong digest", damaged, {""}},
        {"empty", "", {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        SetUp();
        WritePartial(id, c.partial);
        ExpectCompleteDownload(id, DownloadPhotoPack(Pack(id), cache));
        EXPECT_EQ(Ranges(), c.ranges);
        vantreltest::RemoveTree(cache);
    }
}

TEST_F(PhotoPackDownloadTest, ResponseBeyondTheSignedSizeIsRefusedBeforeWriting) {
    const std::uint32_t id = 373;
    const std::string exceeded = "Photo pack response exceeded its signed size.";
    // Without Content-Length only the byte count can catch the surplus.
    server::Script({R"({"status": 200, "extra": 1, "content_length": null})"});
    EXPECT_EQ(ErrorOf([&] { DownloadPhotoPack(Pack(id), cache); }), exceeded);
    ExpectPartialPrefix(id);

    // Resuming: the surplus arrives after the rest of the pack.
    WritePartial(id, PackBytes(id).substr(0, 1000));
    server::Reset();
    server::Script({R"({"extra": 1, "content_length": null})"});
    EXPECT_EQ(ErrorOf([&] { DownloadPhotoPack(Pack(id), cache); }), exceeded);
    EXPECT_EQ(Ranges(), std::vector<std::string>{"bytes=1000-"});
    ExpectPartialPrefix(id, 1000);
}

TEST_F(PhotoPackDownloadTest, BodyThatEndsEarlyKeepsWhatArrivedForTheNextRun) {
    const std::uint32_t id = 375;  // 3 MiB: several reads before the cut
    const std::size_t cut = 1500000;
    server::Script({R"({"cut_after": )" + std::to_string(cut) + "}"});
    const std::string error = ErrorOf([&] { DownloadPhotoPack(Pack(id), cache); });
    // Whether the platform notices the cut on a read or at the end of the
    // body, the kept bytes and the next run are the same.
    EXPECT_TRUE(error ==
                    "Photo pack download interrupted. "
                    "Retry installation to continue the partial download." ||
                error == "Photo pack download was incomplete. Retry installation to resume.")
        << error;
    ExpectPartialPrefix(id, 1);
    const std::size_t kept = vantreltest::ReadBytes(Partial(id)).size();
    EXPECT_LE(kept, cut);

    server::Reset();
    ExpectCompleteDownload(id, DownloadPhotoPack(Pack(id), cache));
    EXPECT_EQ(Ranges(), std::vector<std::string>{"bytes=" + std::to_string(kept) + "-"});

    // A body that ends early without a Content-Length is caught at its end.
    const std::uint32_t other = 378;
    server::Reset();
    server::Script({R"({"short": 1, "content_length": null})"});
    EXPECT_EQ(ErrorOf([&] { DownloadPhotoPack(Pack(other), cache); }),
              "Photo pack download was incomplete. Retry installation to resume.");
    ExpectPartialPrefix(other, Pack(other).size - 1);
}

// A server that sends a byte every second passes every platform time-out;
// the progress rule (its window shortened to 3 s) ends the download with the
// sentence of the phase it was in, long before the drip's 12 s would, and a
// body keeps what arrived for the next run.
TEST_F(PhotoPackDownloadTest, DrippingServerEndsUnderTheProgressRule) {
    const std::uint32_t id = 378;
    const server::ShortProgressRule rule({64 * 1024, 3000});
    const struct {
        const char* drip;
        std::string expected;
    } cases[] = {
        {"headers",
         "Photo pack download interrupted. "
         "Check internet, then retry; partial downloads are retained."},
        {"body",
         "Photo pack download interrupted. "
         "Retry installation to continue the partial download."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drip);
        server::Reset();
        server::Script(
            {std::string(R"({"drip": ")") + c.drip + R"(", "drip_every": 1, "drip_for": 12})"});
        const ULONGLONG started = GetTickCount64();
        EXPECT_EQ(ErrorOf([&] { DownloadPhotoPack(Pack(id), cache); }), c.expected);
        const ULONGLONG elapsed = GetTickCount64() - started;
        EXPECT_GE(elapsed, 2900u) << "a window in which bytes still came is not a stall";
        EXPECT_LT(elapsed, 8000u) << "the rule ends it, not the drip";
        ExpectPartialPrefix(id);
    }
}

TEST_F(PhotoPackDownloadTest, WrongContentLengthIsRefusedBeforeTheBody) {
    const std::uint32_t id = 378;
    const std::uint64_t size = Pack(id).size;
    for (const std::string& answer :
         {std::string(R"({"short": 1})"), R"({"content_length": )" + std::to_string(size + 1) + "}",
          std::string(R"({"content_length": "unknown"})")}) {
        SCOPED_TRACE(answer);
        SetUp();
        server::Script({answer});
        EXPECT_EQ(ErrorOf([&] { DownloadPhotoPack(Pack(id), cache); }),
                  "Photo pack download size does not match the signed release.");
        EXPECT_EQ(vantreltest::ReadBytes(Partial(id)), "");
    }
}

TEST_F(PhotoPackDownloadTest, DamagedTransferFailsTheChecksumAndRestartsNextTime) {
    const std::uint32_t id = 374;
    server::Script({R"({"flip": 777})"});
    EXPECT_EQ(ErrorOf([&] { DownloadPhotoPack(Pack(id), cache); }),
              "Photo pack checksum failed. Retry installation; no software files were installed.");
    EXPECT_FALSE(vantreltest::Exists(Final(id)));
    EXPECT_EQ(vantreltest::ReadBytes(Partial(id)).size(), Pack(id).size)
        << "the damaged partial file stays";

    server::Reset();
    ExpectCompleteDownload(id, DownloadPhotoPack(Pack(id), cache));
    EXPECT_EQ(Ranges(), std::vector<std::string>{""});
}

TEST_F(PhotoPackDownloadTest, AnswersOtherThanTheObjectAreUnavailable) {
    const std::uint32_t id = 378;
    const std::string object = "/objects/" + std::string(Pack(id).expectedDigest);
    for (const std::string& answer :
         {R"({"status": 302, "location": "https://localhost)" + object + "\"}",
          std::string(R"({"status": 404})"), std::string(R"({"status": 500})"),
          std::string(R"({"status": 416})")}) {
        SCOPED_TRACE(answer);
        SetUp();
        WritePartial(id, PackBytes(id).substr(0, 10));
        server::Script({answer});
        EXPECT_EQ(ErrorOf([&] { DownloadPhotoPack(Pack(id), cache); }), kUnavailable);
        EXPECT_EQ(server::Requests().size(), 1u) << "a redirect is never followed";
        EXPECT_EQ(vantreltest::ReadBytes(Partial(id)), PackBytes(id).substr(0, 10));
    }
}

TEST_F(PhotoPackDownloadTest, CacheFolderMustBeACompleteRegularFolder) {
    const std::uint32_t id = 373;
    CreateDirectoryW((folder / L"real").c_str(), nullptr);
    vantreltest::MakeFolderLink(folder / L"linked", folder / L"real");
    vantreltest::WriteBytes(folder / L"a-file", "kept");
    struct Case {
        std::wstring cacheFolder;
        std::string expected;
    } cases[] = {
        {L"photo-packs", "Choose a complete photo pack cache path."},
        {L"C:photo-packs", "Choose a complete photo pack cache path."},
        {L"\\photo-packs", "Choose a complete photo pack cache path."},
        {L"..\\photo-packs", "Choose a complete photo pack cache path."},
        // Wine shows a host folder link as a directory reparse point without
        // a tag, which is what a junction looks like.
        {folder / L"linked", "Photo pack cache cannot be a linked folder."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.cacheFolder));
        EXPECT_EQ(ErrorOf([&] { DownloadPhotoPack(Pack(id), c.cacheFolder); }), c.expected);
    }

    EXPECT_EQ(ErrorOf([&] {
                  DownloadPhotoPack(Pack(id), folder / L"a-file");
              }).rfind("create_directories: ", 0),
              0u);
    EXPECT_EQ(vantreltest::ReadBytes(folder / L"a-file"), "kept");
    EXPECT_TRUE(server::Requests().empty());
    EXPECT_TRUE(statuses.empty());
}

TEST_F(PhotoPackDownloadTest, CacheFolderIsCreatedWithItsParents) {
    const std::uint32_t id = 378;
    cache = folder / L"a\\b\\c";
    ExpectCompleteDownload(id, DownloadPhotoPack(Pack(id), cache));
}

TEST_F(PhotoPackDownloadTest, PartialFileHeldByAnotherInstallerIsLeftAlone) {
    const std::uint32_t id = 376;
    WritePartial(id, PackBytes(id).substr(0, 100));
    const std::wstring ready = L"vantrel-hold-ready-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring release = L"vantrel-hold-release-" + std::to_wstring(GetCurrentProcessId());
    UniqueKernelHandle readyEvent(CreateEventW(nullptr, TRUE, FALSE, ready.c_str()));
    UniqueKernelHandle releaseEvent(CreateEventW(nullptr, TRUE, FALSE, release.c_str()));
    std::wstring commandLine = L"\"" + vantreltest::ProgramFolder() + L"\\hold-file.exe\" \"" +
                               Partial(id) + L"\" " + ready + L" " + release;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process));
    UniqueKernelHandle holder(process.hProcess);
    UniqueKernelHandle holderThread(process.hThread);
    ASSERT_EQ(WaitForSingleObject(readyEvent.get(), 30000), WAIT_OBJECT_0);

    EXPECT_EQ(ErrorOf([&] { DownloadPhotoPack(Pack(id), cache); }),
              "Cannot write the photo pack cache. Close other installers and retry.");
    SetEvent(releaseEvent.get());
    WaitForSingleObject(holder.get(), 30000);
    EXPECT_TRUE(server::Requests().empty());
    EXPECT_EQ(vantreltest::ReadBytes(Partial(id)), PackBytes(id).substr(0, 100));

    // Once the other installer is gone, the download resumes.
    ExpectCompleteDownload(id, DownloadPhotoPack(Pack(id), cache));
    EXPECT_EQ(Ranges(), std::vector<std::string>{"bytes=100-"});
}

TEST_F(PhotoPackDownloadTest, MapPhotoPackDownloadsWhenNoLocalCopyExists) {
    const std::uint32_t id = 377;
    TempFolder target;
    PhotoPackSources sources;
    sources.cacheFolder = cache;
    sources.targetFolder = target.Path();
    PhotoPackMappings mappings;
    const PhotoPackMapping& pack = MapPhotoPack(vantreltest::PackTable(), id, sources, mappings);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pack.mapped.Data()), pack.size),
              PackBytes(id));
    EXPECT_EQ(sources.chosenPhotoPackPaths.at(id), Final(id));
    EXPECT_TRUE(sources.photoPacksInPlace.empty());
    EXPECT_EQ(server::Requests().size(), 1u);
}
