// The update download client against the fault-injecting HTTPS test server
// (tests/servers), whose certificate the test prefix trusts through the
// run's own CA; the change downloads also against an installation made by
// the real installer.
#include <gtest/gtest.h>

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/Error.h"
#include "tests/support/ImportHook.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"
#include "tests/updater/NativeFileCalls.h"
#include "tests/updater/UpdaterTestSupport.h"
#include "updater/transaction/GuardedFiles.h"
#include "updater/engine/UpdateDownload.h"
#include "updater/transaction/UpdaterMessages.h"
#include "updater/transaction/UpdateProgress.h"

using namespace vantrel;
using updatertest::EntryOf;
using vantreltest::DigestOf;
using vantreltest::ErrorOf;
using vantreltest::ReadBytes;
using vantreltest::TempFolder;
using vantreltest::WriteBytes;
namespace server = testserver;

namespace {

// Expected for a 404, a 403, a 302 and a 206 alike, each ending the download at once without a
// retry. ServerAnswers also uses this text to pick the cases in which the destination must keep
// its old content.
constexpr char kRefused[] =
    "The update has not been published at the official website, or this download was refused. "
    "Existing software is unchanged.";
// Expected once a 200 answer's body breaks off or falls behind the progress rule. Such a download
// is not retried within the run: the cases that expect this text allow one request and no retry
// status.
constexpr char kInterrupted[] =
    "Download interrupted. Retry the updater; verified downloaded files will be reused.";
// Comes from DownloadChangedFiles comparing an object with its manifest digest. A body that merely
// ends too early gets this text, while a cut connection gets kInterrupted.
constexpr char kChecksum[] =
    "Downloaded update checksum did not match. No software files were changed.";
// Retries() counts exact matches of this text, so the number of retries a test sees depends on its
// wording.
constexpr wchar_t kRetrying[] = L"Update server is temporarily unavailable; retrying...";
// Expected when all three attempts were used up, by 503 or 429 answers or by headers that drip too
// slowly. It is built at start-up because the phone number comes from the build settings.
const std::string kUnavailable =
    std::string(
        "Update server is unavailable. Existing software still works. Try later or contact ") +
    settings::kSupportPhone + ".";

std::wstring Wide(const std::string& text) {
    return Utf8ToWide(text, kUpdaterText);
}

// The order is the order of arrival, so comparing the result with a list also checks the sequence
// of the downloads and that nothing was fetched twice.
std::vector<std::string> Paths() {
    std::vector<std::string> paths;
    for (const server::Request& request : server::Requests())
        paths.push_back(request.path);
    return paths;
}

// Watches this program's own WinHTTP calls: how the session is set up, and
// that every handle opened is closed again, on failures too.
struct WinHttpWatch {
    // The replacement functions are static and get no context argument, so they reach the counters
    // and the original functions through this pointer. It holds one watch at a time: a second one
    // alive would take over the counting, and its end would leave the first without a pointer.
    static inline WinHttpWatch* current = nullptr;

    // The hook members are constructed before this body runs and destroyed after the destructor's
    // body has cleared the pointer. No WinHTTP call of this program may therefore be under way
    // while a watch begins or ends.
    WinHttpWatch() { current = this; }
    ~WinHttpWatch() { current = nullptr; }

    // Sessions, connections and requests are counted together, so one complete download gives 3.
    // Equal totals at the end mean that no handle was left open.
    int opened = 0;
    int closed = 0;
    // One entry is added per WinHttpOpen call, so comparing with a one-element list also proves
    // that a single session was opened.
    std::vector<DWORD> accessTypes;
    std::vector<std::vector<int>> timeouts;

    static HINTERNET WINAPI Open(LPCWSTR agent, DWORD access, LPCWSTR proxy, LPCWSTR bypass,
                                 DWORD flags) {
        HINTERNET handle =
            current->open_.Original<decltype(&WinHttpOpen)>()(agent, access, proxy, bypass, flags);
        current->accessTypes.push_back(access);
        // A failed open returns null and leaves nothing to close, so it adds 0 here; otherwise
        // opened and closed could not match on failure paths.
        current->opened += handle != nullptr;
        return handle;
    }
    static HINTERNET WINAPI Connect(HINTERNET session, LPCWSTR server, INTERNET_PORT port,
                                    DWORD reserved) {
        HINTERNET handle = current->connect_.Original<decltype(&WinHttpConnect)>()(session, server,
                                                                                   port, reserved);
        current->opened += handle != nullptr;
        return handle;
    }
    static HINTERNET WINAPI OpenRequest(HINTERNET connection, LPCWSTR verb, LPCWSTR object,
                                        LPCWSTR version, LPCWSTR referrer, LPCWSTR* types,
                                        DWORD flags) {
        HINTERNET handle = current->request_.Original<decltype(&WinHttpOpenRequest)>()(
            connection, verb, object, version, referrer, types, flags);
        current->opened += handle != nullptr;
        return handle;
    }
    static BOOL WINAPI SetTimeouts(HINTERNET session, int resolve, int connect, int send,
                                   int receive) {
        // Recorded before the real call, so the list shows what was asked for whether or not the
        // platform accepts it.
        current->timeouts.push_back({resolve, connect, send, receive});
        return current->timeouts_.Original<decltype(&WinHttpSetTimeouts)>()(session, resolve,
                                                                            connect, send, receive);
    }
    static BOOL WINAPI Close(HINTERNET handle) {
        // Closing null adds 0, to mirror the way the open functions count.
        current->closed += handle != nullptr;
        return current->close_.Original<decltype(&WinHttpCloseHandle)>()(handle);
    }

  private:
    // Each hook redirects one imported function by name and also gives access to the original
    // through Original, which is why the hooks are members that live as long as the counters they
    // feed.
    vantreltest::ImportHook open_{L"winhttp.dll", "WinHttpOpen", reinterpret_cast<void*>(&Open)};
    vantreltest::ImportHook connect_{L"winhttp.dll", "WinHttpConnect",
                                     reinterpret_cast<void*>(&Connect)};
    vantreltest::ImportHook request_{L"winhttp.dll", "WinHttpOpenRequest",
                                     reinterpret_cast<void*>(&OpenRequest)};
    vantreltest::ImportHook timeouts_{L"winhttp.dll", "WinHttpSetTimeouts",
                                      reinterpret_cast<void*>(&SetTimeouts)};
    vantreltest::ImportHook close_{L"winhttp.dll", "WinHttpCloseHandle",
                                   reinterpret_cast<void*>(&Close)};
};

// Runs DownloadUpdateFile on its own, one file per call, with a manifest and one object published.
// GoogleTest builds a new fixture for each test, so the temporary folder and the collected
// statuses start empty.
class UpdateDownload : public ::testing::Test {
  protected:
    void SetUp() override {
        // Clear drops the recorded requests but keeps what is published: tests call it half-way
        // and go on fetching the same files.
        server::Clear();
        server::Publish("server-id/latest.dat", kManifestBytes);
        server::Publish("objects/" + kObjectDigest, kObjectBytes);
    }

    // Returns the failure's text, or an empty string on success, and collects the status texts in
    // `statuses`. The limit is the largest body accepted, not the expected size.
    std::string Download(std::string_view path, const std::wstring& destination,
                         std::uint64_t limit, const CancelQuery& cancelled = nullptr) {
        return ErrorOf([&] {
            DownloadUpdateFile(path, destination, limit, cancelled,
                               [this](const std::wstring& text) { statuses.push_back(text); });
        });
    }
    std::size_t Retries() const { return std::count(statuses.begin(), statuses.end(), kRetrying); }

    // A manifest-sized text and an object of a few MiB, so that the body
    // takes several reads.
    const std::string kManifestBytes = vantreltest::PseudoRandomBytes(1, 4099);
    // 3149825 bytes. With reads of at most 1 MiB that takes at least four, which the tests of stop
    // requests and progress texts depend on.
    const std::string kObjectBytes = vantreltest::PseudoRandomBytes(2, 3 * 1048576 + 4097);
    // Must stay declared after kObjectBytes, since members are initialized in the order of their
    // declaration and this one is computed from that.
    const std::string kObjectDigest = DigestOf(kObjectBytes);

    TempFolder folder;
    const std::wstring destination = folder / L"latest.dat";
    std::vector<std::wstring> statuses;
};

}  // namespace

// Pins down the successful case on both sides: what the server received, and how the client set up
// and released its WinHTTP handles.
TEST_F(UpdateDownload, OneRequestOfTheRequiredShapeFillsTheDestination) {
    WinHttpWatch watch;
    // The destination already has content, so the comparison below also shows that a download
    // replaces the old bytes instead of adding to them.
    WriteBytes(destination, "an older manifest, longer than nothing at all");
    EXPECT_EQ(Download("server-id/latest.dat", destination, 65536), "");
    EXPECT_EQ(ReadBytes(destination), kManifestBytes);

    const std::vector<server::Request> requests = server::Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/server-id/latest.dat");
    EXPECT_EQ(requests[0].userAgent, "VantrelUpdater/7.80");
    EXPECT_EQ(requests[0].cacheControl, "no-cache");
    EXPECT_EQ(requests[0].range, "");
    EXPECT_EQ(watch.accessTypes, std::vector<DWORD>{WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY});
    // One call with 15 seconds for each of resolving, connecting, sending and receiving. These
    // bound a silent server; a dripping one is the matter of the progress rule tested further
    // down.
    EXPECT_EQ(watch.timeouts, (std::vector<std::vector<int>>{{15000, 15000, 15000, 15000}}));
    EXPECT_EQ(watch.opened, 3) << "a session, a connection and a request";
    EXPECT_EQ(watch.closed, watch.opened);
}

// Each case scripts the server's next answers, one entry per request. When the script runs out the
// published file is served as usual: "503 twice, then 200" has two entries but expects three
// requests, two retries and the whole manifest.
TEST_F(UpdateDownload, ServerAnswers) {
    const std::string manifestPath = "server-id/latest.dat";
    const std::string objectPath = "objects/" + kObjectDigest;
    // The redirect leads to the manifest itself, so a client that followed it would end with a
    // good file. The refusal after one request shows that it is not followed.
    const std::string redirect = R"({"status": 302, "location": "https://localhost:)" +
                                 std::to_string(settings::kUpdatePort) + "/" + manifestPath + "\"}";
    // Put back before each case, so that a destination left untouched can be told from one that
    // was opened and emptied.
    const std::string kept = "what the destination held before";
    struct Case {
        const char* title;
        std::string path;
        std::uint64_t limit;
        std::vector<std::string> script;
        std::string expected;  // the failure; empty for success
        std::size_t requests;
        std::size_t retries;
    } cases[] = {
        {"503 twice, then 200",
         manifestPath,
         65536,
         {R"({"status": 503})", R"({"status": 503})"},
         "",
         3,
         2},
        {"503 three times",
         manifestPath,
         65536,
         {R"({"status": 503})", R"({"status": 503})", R"({"status": 503})"},
         kUnavailable,
         3,
         2},
        {"429 three times",
         manifestPath,
         65536,
         {R"({"status": 429})", R"({"status": 429})", R"({"status": 429})"},
         kUnavailable,
         3,
         2},
        {"429, then 200", manifestPath, 65536, {R"({"status": 429})"}, "", 2, 1},
        {"a server error, then 404",
         manifestPath,
         65536,
         {R"({"status": 500})", R"({"status": 404})"},
         kRefused,
         2,
         1},
        {"404", manifestPath, 65536, {R"({"status": 404})"}, kRefused, 1, 0},
        {"403", manifestPath, 65536, {R"({"status": 403})"}, kRefused, 1, 0},
        {"a 302 is not followed", manifestPath, 65536, {redirect}, kRefused, 1, 0},
        {"206 is not 200", manifestPath, 65536, {R"({"status": 206})"}, kRefused, 1, 0},
        {"one byte over the limit",
         manifestPath,
         kManifestBytes.size() - 1,
         {},
         "Update download exceeded its signed size limit.",
         1,
         0},
        {"exactly the limit", manifestPath, kManifestBytes.size(), {}, "", 1, 0},
        {"an empty body",
         manifestPath,
         65536,
         {R"({"status": 200, "short": 4099})"},
         "The update server returned an empty file.",
         1,
         0},
        {"a cut connection",
         objectPath,
         kObjectBytes.size(),
         {R"({"cut_after": 1500000})"},
         kInterrupted,
         1,
         0},
        {"a connection cut before the body",
         objectPath,
         kObjectBytes.size(),
         {R"({"cut_after": 0})"},
         kInterrupted,
         1,
         0},
    };
    // The limit cases sit on both sides of the manifest's 4099 bytes: a limit of 4099 succeeds,
    // while 4098 fails and may leave at most 4098 bytes in the destination.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        server::Clear();
        server::Script(c.script);
        statuses.clear();
        WriteBytes(destination, kept);
        // Made anew for each case, so the counts start at zero and a handle left open is reported
        // under the case that left it.
        WinHttpWatch watch;
        EXPECT_EQ(Download(c.path, destination, c.limit), c.expected);
        EXPECT_EQ(watch.closed, watch.opened) << "every WinHTTP handle is closed";

        const std::vector<server::Request> requests = server::Requests();
        EXPECT_EQ(requests.size(), c.requests);
        EXPECT_EQ(Retries(), c.retries);
        // Compares neighbouring requests by the times the server recorded, so three requests give
        // two gaps and a single request gives none to check. The bound of 0.69 s leaves 10 ms for
        // timer rounding below the 700 ms pause.
        for (std::size_t i = 1; i < requests.size(); ++i)
            EXPECT_GE(requests[i].seconds - requests[i - 1].seconds, 0.69)
                << "attempts are 700 ms apart";
        const std::string& body = c.path == manifestPath ? kManifestBytes : kObjectBytes;
        const std::string written = ReadBytes(destination);
        if (c.expected.empty()) {
            EXPECT_EQ(written, body);
        } else if (c.expected == kRefused || c.expected == kUnavailable) {
            EXPECT_EQ(written, kept) << "nothing is opened before a 200 answer";
        } else {
            // These failures come after the 200 answer, when the destination is already open. What
            // is left must be a beginning of the published body, and an empty file passes as one:
            // a cut after 1500000 bytes may leave any shorter prefix.
            EXPECT_LE(written.size(), c.limit) << "never a byte past the limit";
            EXPECT_EQ(body.compare(0, written.size(), written), 0);
        }
    }
}

TEST_F(UpdateDownload, AnythingButTheThreePathShapesIsRefusedBeforeAnyConnection) {
    WinHttpWatch watch;
    std::string upper = kObjectDigest;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // Each entry breaks the accepted shape in one way. The digest is varied to 63 and 65
    // characters, to upper case, and to 64 characters ending in "g", which has the right length
    // and fails on the character alone. The others try a leading slash, a step to the parent
    // folder, a query, a trailing space, a backslash and other folder names.
    for (const std::string& path : std::vector<std::string>{
             "objects/" + upper,
             "objects/" + kObjectDigest.substr(1),
             "objects/" + kObjectDigest + "0",
             "objects/" + kObjectDigest + "/",
             std::string("objects/../server-id/latest.dat"),
             "/objects/" + kObjectDigest,
             "objects/" + kObjectDigest.substr(0, 63) + "g",
             std::string("server-id/other.dat"),
             std::string("server-id/latest.dat?x=1"),
             std::string("server-id/latest.sig "),
             std::string("Server-id/latest.dat"),
             std::string("server-id\\latest.dat"),
             std::string("customer/latest.dat"),
             std::string("objects/"),
             std::string(),
         }) {
        EXPECT_EQ(Download(path, destination, 65536), "Unsafe update download path.") << path;
    }
    EXPECT_TRUE(server::Requests().empty());
    EXPECT_EQ(watch.opened, 0) << "no session was even opened";
    // The temporary folder is new for this test, so a file here could only come from one of the
    // refused calls.
    EXPECT_FALSE(vantreltest::Exists(destination));
}

// A destination of the wrong kind is noticed before connecting. The next test covers the other
// kind of failure, an unwritable folder, which shows only when the file is opened after the
// server's 200 answer.
TEST_F(UpdateDownload, ADestinationThatIsAFolderOrAJunctionIsRefusedBeforeAnyConnection) {
    const std::wstring inPlace = folder / L"a folder";
    CreateDirectoryW(inPlace.c_str(), nullptr);
    const std::wstring junction = folder / L"a junction";
    vantreltest::MakeFolderLink(junction, inPlace);
    for (const std::wstring& path : {inPlace, junction})
        EXPECT_EQ(Download("server-id/latest.dat", path, 65536),
                  "Update files must be regular files, not links/junctions.")
            << WideToUtf8(path);
    EXPECT_TRUE(server::Requests().empty());
}

TEST_F(UpdateDownload, ADestinationThatCannotBeWrittenFailsAfterTheAnswer) {
    const std::wstring locked = folder / L"locked";
    CreateDirectoryW(locked.c_str(), nullptr);
    vantreltest::ImmutableFolder immutable(locked);
    // If the folder could still be written to, the download would succeed and the failure below
    // would say nothing about the client, so the test stops here.
    ASSERT_TRUE(immutable.Made());
    EXPECT_EQ(Download("server-id/latest.dat", locked + L"\\latest.dat", 65536),
              "Cannot save downloaded update. Choose a writable installation folder.");
    // The server was asked once: a failure to save is not treated as a server failure and is not
    // retried.
    EXPECT_EQ(server::Requests().size(), 1u);
}

// The client asks before each attempt and before each read, so the number of the query that
// answers true decides where it stops. Query 1 precedes the first attempt; query 2 precedes the
// second attempt after a 503, or the first read after a 200; query 3 then precedes the second
// read.
TEST_F(UpdateDownload, AStopRequestIsReadBeforeEveryAttemptAndEveryRead) {
    const std::wstring object = folder / (Wide(kObjectDigest) + L".partial");
    // Asked before the first attempt: no request at all.
    EXPECT_EQ(
        Download("objects/" + kObjectDigest, object, kObjectBytes.size(), [] { return true; }),
        kUpdateCancelled);
    EXPECT_TRUE(server::Requests().empty());

    // Asked before the second attempt, during the pause after a 503.
    server::Script({R"({"status": 503})"});
    int queries = 0;
    // The first query answers false and lets the request out; the second, asked after the 503,
    // answers true, so the server sees one request.
    EXPECT_EQ(Download("objects/" + kObjectDigest, object, kObjectBytes.size(),
                       [&] { return ++queries > 1; }),
              kUpdateCancelled);
    EXPECT_EQ(server::Requests().size(), 1u);

    // Asked before the second read: one read of at most 1 MiB has landed.
    server::Clear();
    // The counter goes back to zero because the thresholds count from the start of a download.
    // With "> 2" the first attempt and the first read pass, and the third query stops the download
    // with one read's bytes in the file.
    queries = 0;
    EXPECT_EQ(Download("objects/" + kObjectDigest, object, kObjectBytes.size(),
                       [&] { return ++queries > 2; }),
              kUpdateCancelled);
    const std::string written = ReadBytes(object);
    EXPECT_GT(written.size(), 0u);
    EXPECT_LE(written.size(), 1048576u);
    EXPECT_EQ(kObjectBytes.compare(0, written.size(), written), 0);
}

// A server that sends a byte every second passes every platform time-out.
// The progress rule (its window shortened here) ends such a request as a
// transport failure with the sentence of its phase: headers are tried three
// times, then the server counts as unavailable; a body is interrupted. A body
// that keeps the rule's pace is not cut, and a stop request still ends a
// dripping body within one read.
TEST_F(UpdateDownload, DrippingServerEndsUnderTheProgressRule) {
    const std::string signature = "a signature of a few bytes";
    // Five bytes at one a second take about five seconds. The rule given to that case asks for 2
    // bytes in 3000 ms, which this pace meets, so the body completes within its 9000 ms.
    server::Publish("server-id/latest.sig", signature.substr(0, 5));
    const std::string objectPath = "objects/" + kObjectDigest;
    const std::string headers = R"({"drip": "headers", "drip_every": 1, "drip_for": 12})";
    const std::string body = R"({"drip": "body", "drip_every": 1, "drip_for": 12})";
    // The time bounds add up the waiting the rule allows. For headers that is three windows of
    // 2000 ms, two pauses of 700 ms and 4000 ms to spare: 11400 ms, still under the 12 s for which
    // a single drip would run.
    const struct {
        const char* title;
        std::string path;
        std::vector<std::string> script;
        vantrel::ProgressRule rule;
        // With 3, the queries before the attempt and the first two reads pass and the fourth stops
        // the download. That case has a window of 30000 ms, so the rule cannot be what ends it
        // within 6000 ms.
        int stopAfterQueries;  // 0: no stop request
        std::string expected;
        ULONGLONG atMost;  // milliseconds
    } cases[] = {
        {"headers",
         objectPath,
         {headers, headers, headers},
         {64 * 1024, 2000},
         0,
         kUnavailable,
         3 * 2000 + 2 * 700 + 4000},
        {"body", objectPath, {body}, {64 * 1024, 3000}, 0, kInterrupted, 3000 + 3000},
        {"a body at the rule's pace", "server-id/latest.sig", {body}, {2, 3000}, 0, "", 9000},
        {"a stop request during a body",
         objectPath,
         {body},
         {64 * 1024, 30000},
         3,
         kUpdateCancelled,
         6000},
    };
    // Keeps the start of the latest case that abandons a request. The wait at the end of the test
    // is measured from it and so also covers the abandoned requests of earlier cases.
    ULONGLONG givenUpAt = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        server::Clear();
        server::Script(c.script);
        statuses.clear();
        WriteBytes(destination, "");
        if (c.expected == kUnavailable || c.expected == kInterrupted)
            givenUpAt = GetTickCount64();
        const server::ShortProgressRule rule(c.rule);
        int queries = 0;
        const CancelQuery stop = [&] {
            // With 0 the first operand is false, so the counter stays at 0 and no stop is
            // requested.
            return c.stopAfterQueries > 0 && ++queries > c.stopAfterQueries;
        };
        const ULONGLONG started = GetTickCount64();
        // The limit of 1 GiB is far above both bodies, so the size check cannot be what ends a
        // case.
        EXPECT_EQ(Download(c.path, destination, 1 << 30, stop), c.expected);
        EXPECT_LT(GetTickCount64() - started, c.atMost) << "the drip would take 12 s";
        // Headers that drip use up all three scripted attempts; a body that drips is interrupted,
        // completed or stopped within its single request.
        EXPECT_EQ(server::Requests().size(), c.script.size());
        const std::string written = ReadBytes(destination);
        const std::string& published = c.path == objectPath ? kObjectBytes : signature;
        EXPECT_EQ(published.compare(0, written.size(), written), 0);
        if (c.expected.empty()) {
            EXPECT_EQ(written, signature.substr(0, 5));
        }
    }
    // A request given up is closed once the platform returns, which Wine's
    // does only when the drip drops the connection: wait for that, so that no
    // handle of this test closes while a later one counts them.
    const ULONGLONG dripsEnded = givenUpAt + 13000;
    // The minimum keeps the unsigned subtraction from wrapping when the time has already passed.
    // With the end at 20000, a clock at 14000 sleeps 6000 ms and a clock at 26000 sleeps 0.
    Sleep(static_cast<DWORD>(dripsEnded - std::min(GetTickCount64(), dripsEnded)));
}

namespace {

// A clock that moves on 150 ms at every reading, and the body's running
// total after every read that brought bytes.
ULONGLONG fakeNow = 0;
ULONGLONG WINAPI FakeTickCount() {
    // The elapsed time depends on the number of readings and not on the machine's speed. The start
    // value does not matter, since the client works with differences.
    return fakeNow += 150;
}
std::vector<std::uint64_t> totals;
// CountingRead is a plain function and reaches the original through this pointer, which must be
// set before the first download under the hook.
vantreltest::ImportHook* readHook = nullptr;
BOOL WINAPI CountingRead(HINTERNET request, LPVOID buffer, DWORD size, LPDWORD read) {
    const BOOL done = readHook->Original<decltype(&WinHttpReadData)>()(request, buffer, size, read);
    // A successful read of 0 bytes marks the end of the body in WinHTTP. It is left out so that
    // each entry of `totals` stands for a read that brought data.
    if (done && *read > 0)
        totals.push_back((totals.empty() ? 0 : totals.back()) + *read);
    return done;
}

}  // namespace

TEST_F(UpdateDownload, ProgressOnlyAfterMoreThan300Milliseconds) {
    vantreltest::ImportHook clock(L"kernel32.dll", "GetTickCount64",
                                  reinterpret_cast<void*>(&FakeTickCount));
    vantreltest::ImportHook reads(L"winhttp.dll", "WinHttpReadData",
                                  reinterpret_cast<void*>(&CountingRead));
    readHook = &reads;
    totals.clear();
    // The limit is 2 MiB above the object's size, which tells the two apart in the progress text:
    // 5246977 / 1048576 gives the 5 in "/ 5 MB", while the object itself would give 3.
    EXPECT_EQ(
        Download("objects/" + kObjectDigest, folder / L"object", kObjectBytes.size() + 2 * 1048576),
        "");
    ASSERT_GE(totals.size(), 3u) << "the body came in several reads";
    // The clock is read once before the first read and once after every
    // read: 150 and 300 ms are not more than 300, 450 are.
    std::vector<std::wstring> expected;
    // Readings are 150 ms apart, so 450 ms have passed at the third read; the text is sent and the
    // interval starts again, which makes the sixth read the next one. If the first three reads
    // bring 1 MiB each, the text is "Downloading: 3 / 5 MB".
    for (std::size_t read = 3; read <= totals.size(); read += 3)
        expected.push_back(L"Downloading: " + std::to_wstring(totals[read - 1] / 1048576) +
                           L" / 5 MB");
    EXPECT_EQ(statuses, expected);
    EXPECT_EQ(totals.back(), kObjectBytes.size());
}

// DownloadChangedFiles against an installation made by the installer: three
// files of the manifest differ from what is installed, one is the same.
class ChangedFiles : public ::testing::Test {
  protected:
    // The installation is made once and shared by all tests of the suite, so a test must not
    // change it. The cache and the manifest belong to the single test.
    static void SetUpTestSuite() { installation_ = updatertest::InstallSuiteInstallation(temp_); }
    static void TearDownTestSuite() { temp_.reset(); }

    void SetUp() override {
        server::Clear();
        manifest.version = "7.80";
        manifest.minimum = "7.80";
        const std::string installedMain =
            ReadBytes(updatertest::PayloadFolder() + L"\\Vantrel Tessivo.exe");
        // The entry describes the very program the installer put in place, so it must be found
        // unchanged. Its object is not published, as no test should ask for it.
        manifest.files["Vantrel Tessivo.exe"] = EntryOf(installedMain);
        // Each changed file goes into the manifest and onto the server under the digest of the
        // same bytes, so a complete download verifies unless a script or a test interferes.
        for (const auto& [name, bytes] : changed) {
            manifest.files[name] = EntryOf(bytes);
            server::Publish("objects/" + DigestOf(bytes), bytes);
        }
    }

    std::string Run() { return Run(cache); }
    // Joins the real planner to the real download function, as the updater's parts work together.
    // The inner download gets no stop query and no status callback, so `statuses` holds just the
    // texts of DownloadChangedFiles itself.
    std::string Run(const std::wstring& cacheFolder) {
        return ErrorOf([&] {
            DownloadChangedFiles(
                installation_, cacheFolder, manifest,
                [this](const std::string& path, const std::wstring& destination,
                       std::uint64_t limit) {
                    return DownloadUpdateFile(path, destination, limit, nullptr, nullptr);
                },
                [this](const std::wstring& text) { statuses.push_back(text); });
        });
    }
    // Where a verified object lies: the cache names it by digest, not by file name. While it is
    // being fetched the same name carries ".partial".
    std::wstring Cached(const std::string& name) const {
        return cache + L"\\" + Wide(manifest.files.at(name).digest);
    }
    std::string ObjectPath(const std::string& name) const {
        return "/objects/" + manifest.files.at(name).digest;
    }
    std::vector<std::wstring> DownloadTexts() const {
        std::vector<std::wstring> texts;
        // The prefix is 31 characters long, its last space included, so substr(31) leaves the bare
        // file name. The two must change together.
        for (const std::wstring& text : statuses)
            if (text.starts_with(L"Downloading only changed file: "))
                texts.push_back(text.substr(31));
        return texts;
    }

    // In manifest order: an added model, a changed library, an added chart.
    const std::vector<std::pair<std::string, std::string>> changed = {
        {"added-model.onnx", vantreltest::PseudoRandomBytes(3, 2 * 1048576 + 11)},
        {"ggml.dll", vantreltest::PseudoRandomBytes(4, 1048576 + 5)},
        {"sample-added.csv", "size,chest\nM,100\n"},
    };
    UpdateManifest manifest;
    // Separate from the suite's `temp_`: it is new for each test, so each starts without a cache.
    // It must be declared before `cache`, which is built from it.
    TempFolder temp;
    // Made by the download, with its missing parents.
    const std::wstring cache = temp / L"VantrelServer\\UpdateDownloads\\cache";
    std::vector<std::wstring> statuses;

    static std::unique_ptr<TempFolder> temp_;
    static std::wstring installation_;
};

std::unique_ptr<TempFolder> ChangedFiles::temp_;
std::wstring ChangedFiles::installation_;

namespace {

// The order in which files reach the disk and are renamed.
std::vector<std::wstring>* fileEvents = nullptr;
vantreltest::ImportHook* flushHook = nullptr;

std::wstring FileName(HANDLE file) {
    wchar_t path[MAX_PATH * 2] = {};
    const DWORD length = GetFinalPathNameByHandleW(file, path, MAX_PATH * 2, 0);
    // A result of 0 means failure, and one as large as the buffer means that the path did not fit.
    // Both give an empty path, for which the search below finds nothing and the name comes out
    // empty too.
    const std::wstring full(path, length < MAX_PATH * 2 ? length : 0);
    return full.substr(full.find_last_of(L'\\') + 1);
}

BOOL WINAPI RecordingFlush(HANDLE file) {
    // Noted before the flush is carried out, so the list shows the order in which the calls were
    // made. The handle may also be a folder's, which then appears under the folder's own name.
    fileEvents->push_back(L"flush " + FileName(file));
    return flushHook->Original<decltype(&FlushFileBuffers)>()(file);
}

DWORD RecordingMove(const updatertest::NativeFileCall& call) {
    if (call.kind == updatertest::NativeFileCall::Kind::kRename)
        fileEvents->push_back(L"move " + call.source.substr(call.source.find_last_of(L'\\') + 1));
    // Lets the watched call go ahead; this function only takes notes, and the renames must really
    // happen for the cache to fill.
    return ERROR_SUCCESS;
}

}  // namespace

TEST_F(ChangedFiles, OnlyThePlannedFilesAreFetchedVerifiedAndFlushedBeforeTheyCount) {
    std::vector<std::wstring> events;
    // The recorders write through these pointers, so both the list and flushHook must be set
    // before Run, which makes the first calls of interest.
    fileEvents = &events;
    vantreltest::ImportHook flushes(L"kernel32.dll", "FlushFileBuffers",
                                    reinterpret_cast<void*>(&RecordingFlush));
    const updatertest::WatchNativeFileCalls moves(&RecordingMove);
    flushHook = &flushes;
    const std::string installedLibrary = ReadBytes(installation_ + L"\\ggml.dll");

    EXPECT_EQ(Run(), "");
    EXPECT_EQ(Paths(),
              (std::vector<std::string>{ObjectPath("added-model.onnx"), ObjectPath("ggml.dll"),
                                        ObjectPath("sample-added.csv")}));
    std::vector<std::wstring> expectedEvents;
    std::vector<std::wstring> expectedEntries;
    for (const auto& [name, bytes] : changed) {
        EXPECT_EQ(ReadBytes(Cached(name)), bytes) << name;
        const std::wstring digest = Wide(DigestOf(bytes));
        // Three events per object, in this order: the partial file's content is flushed, the file
        // is renamed to its digest, and the folder "cache" is flushed so that the rename lasts.
        // With the first two swapped, a power cut could leave an object under its final name
        // without its bytes.
        expectedEvents.push_back(L"flush " + digest + L".partial");
        expectedEvents.push_back(L"move " + digest + L".partial");
        expectedEvents.push_back(L"flush " + cache.substr(cache.find_last_of(L'\\') + 1));
        expectedEntries.push_back(digest);
    }
    EXPECT_EQ(events, expectedEvents)
        << "each object is on disk before its rename, and the rename before it counts";
    std::sort(expectedEntries.begin(), expectedEntries.end());
    EXPECT_EQ(vantreltest::FolderEntries(cache), expectedEntries) << "no partial file is left";
    EXPECT_EQ(ReadBytes(installation_ + L"\\ggml.dll"), installedLibrary)
        << "the installation folder is not touched";

    EXPECT_EQ(statuses.front(), L"Checking installed file: Vantrel Tessivo.exe");
    EXPECT_EQ(DownloadTexts(),
              (std::vector<std::wstring>{L"added-model.onnx", L"ggml.dll", L"sample-added.csv"}));
    EXPECT_EQ(statuses.back(), L"All changed files downloaded and verified.");
}

// Follows one cache through four runs: interrupted, completed, nothing left to do, and one object
// damaged. After the first, each run must fetch exactly the objects that are missing or fail their
// digest.
TEST_F(ChangedFiles, ASecondRunAfterAnInterruptionFetchesOnlyWhatIsNotVerifiedInTheCache) {
    // The second object is cut off half-way.
    server::Script({"{}", R"({"cut_after": 500000})"});
    EXPECT_EQ(Run(), kInterrupted);
    EXPECT_EQ(ReadBytes(Cached("added-model.onnx")), changed[0].second);
    // The cut object exists at most as a partial file, so the next run cannot take it for a
    // finished one.
    EXPECT_FALSE(vantreltest::Exists(Cached("ggml.dll")));

    server::Clear();
    statuses.clear();
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(Paths(),
              (std::vector<std::string>{ObjectPath("ggml.dll"), ObjectPath("sample-added.csv")}));
    EXPECT_EQ(DownloadTexts(), (std::vector<std::wstring>{L"ggml.dll", L"sample-added.csv"}));

    // Everything verified: a third run asks for nothing and names nothing.
    server::Clear();
    statuses.clear();
    EXPECT_EQ(Run(), "");
    EXPECT_TRUE(server::Requests().empty());
    EXPECT_TRUE(DownloadTexts().empty());
    EXPECT_EQ(statuses.back(), L"All changed files downloaded and verified.");

    // A cached object of the right size but other content is fetched again.
    std::string damaged = changed[1].second;
    // Flipping one bit keeps the size, so the damage can be found only by computing the digest
    // again.
    damaged[7] ^= 1;
    WriteBytes(Cached("ggml.dll"), damaged);
    server::Clear();
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(Paths(), std::vector<std::string>{ObjectPath("ggml.dll")});
    EXPECT_EQ(ReadBytes(Cached("ggml.dll")), changed[1].second);
}

// The server ends the body normally after 2097162 of 2097163 bytes, so the transfer itself reports
// no failure and the digest has to catch it. The run stops there: the two remaining objects are
// not requested.
TEST_F(ChangedFiles, ABodyOneByteShortFailsTheChecksumAndIsNotCached) {
    server::Script({R"({"short": 1})"});
    EXPECT_EQ(Run(), kChecksum);
    EXPECT_EQ(Paths(), std::vector<std::string>{ObjectPath("added-model.onnx")});
    EXPECT_FALSE(vantreltest::Exists(Cached("added-model.onnx")));
    // The partial file keeps the bytes that arrived. It lacks the object's final name, so it does
    // not count as cached.
    EXPECT_EQ(ReadBytes(Cached("added-model.onnx") + L".partial"),
              changed[0].second.substr(0, changed[0].second.size() - 1));
    EXPECT_FALSE(vantreltest::Exists(installation_ + L"\\added-model.onnx"));
}

TEST_F(ChangedFiles, LinksAndFoldersInTheCacheAreRefusedBeforeAnyRequest) {
    const std::wstring elsewhere = temp / L"elsewhere";
    CreateDirectoryW(elsewhere.c_str(), nullptr);
    vantreltest::MakeFolderLink(temp / L"linked", elsewhere);
    // The link is the parent of the cache folder, not the cache itself, so the check has to cover
    // the folders above it as well.
    EXPECT_EQ(Run(temp / L"linked\\cache"),
              "Update folders must be regular folders, not links/junctions.");

    // A folder in place of an object or of its partial file.
    for (const std::wstring& inPlace :
         {Cached("added-model.onnx"), Cached("ggml.dll") + L".partial"}) {
        // Removes the folder planted by the previous round, so that each round meets a single
        // obstacle.
        vantreltest::RemoveTree(cache);
        vantrel::CreateFolderTree(inPlace);
        EXPECT_EQ(Run(), "Update files must be regular files, not links/junctions.")
            << WideToUtf8(inPlace);
    }
    // Objects are handled in manifest order. In the first round the folder stands in the way of
    // the first object, so nothing is requested; in the second, added-model.onnx is fetched before
    // the folder at ggml.dll's partial name stops the run.
    EXPECT_EQ(Paths(), std::vector<std::string>{ObjectPath("added-model.onnx")})
        << "only the object before the folder was fetched";
}
