#include "common/UpdateServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "BuildSettings.h"
#include "common/Error.h"

namespace vantrel {

namespace {

std::mutex ruleLock;
std::optional<ProgressRule> testRule;

ProgressRule CurrentRule() {
    const std::lock_guard hold(ruleLock);
    return testRule.value_or(kProgressRule);
}

UniqueInternet OpenSecureGetRequest(HINTERNET connection, const std::wstring& objectName) {
    return UniqueInternet(WinHttpOpenRequest(connection, L"GET", objectName.c_str(), nullptr,
                                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                             WINHTTP_FLAG_SECURE));
}

}  // namespace

void SetProgressRuleForTesting(const ProgressRule* rule) {
    const std::lock_guard hold(ruleLock);
    testRule = rule ? std::optional<ProgressRule>(*rule) : std::nullopt;
}

UniqueInternet OpenHttpsSession(const std::wstring& userAgent, DWORD accessType) {
    return UniqueInternet(WinHttpOpen(userAgent.c_str(), accessType, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0));
}

UniqueInternet ConnectToUpdateServer(HINTERNET session) {
    return UniqueInternet(WinHttpConnect(session, settings::kUpdateHost, settings::kUpdatePort, 0));
}

// What the caller and the thread that waits on the server share. Nothing ends
// a call on a server that sends a byte now and then: the platform's
// time-outs bound each wait for bytes, not the whole (Wine's also the one for
// all response headers); closing the handle from another thread is
// documented for asynchronous calls only, and Wine's WinHTTP lets a blocked
// call, synchronous or asynchronous, run on after the close. So the caller
// does not make such calls itself: it waits for them under the rule, and
// gives the request up when the rule is broken. Each handle is still used by
// one thread at a time, and closed by whoever lets go of it last.
struct ServerExchange {
    std::shared_ptr<const ServerConnection> connection;
    UniqueInternet request;  // after the connection, so that it is closed first
    UniqueKernelHandle finishedEvent{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    // Held by the waiting thread whenever it touches anything of the
    // caller's, and by the caller while it decides to give up: once given
    // up, nothing of the caller's is touched again.
    std::mutex lock;
    bool givenUp = false;
    bool finished = false;
    std::exception_ptr failure;
    bool sent = false;
    std::atomic<std::uint64_t> received{0};  // body bytes so far
};

namespace {

using Clock = std::chrono::steady_clock;

// Runs the work on a thread of its own and waits for it under the progress
// rule. False: the rule was broken, and the request is given up to that
// thread, which ends when the platform returns. The caller's clock is not
// the tick count, which the download's progress texts are measured with.
bool RunUnderRule(const std::shared_ptr<ServerExchange>& exchange,
                  std::function<void(ServerExchange&)> work) {
    ResetEvent(exchange->finishedEvent.get());
    exchange->finished = false;
    exchange->failure = nullptr;
    std::thread waiting([exchange, work = std::move(work)] {
        std::exception_ptr failure;
        try {
            work(*exchange);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            const std::lock_guard hold(exchange->lock);
            exchange->finished = true;
            exchange->failure = failure;
        }
        SetEvent(exchange->finishedEvent.get());
    });

    const ProgressRule rule = CurrentRule();
    const auto window = std::chrono::milliseconds(rule.milliseconds);
    Clock::time_point windowEnd = Clock::now() + window;
    std::uint64_t receivedAtWindowStart = exchange->received;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(windowEnd - Clock::now()).count();
        WaitForSingleObject(exchange->finishedEvent.get(),
                            static_cast<DWORD>(std::max<long long>(left, 0)));
        const std::lock_guard hold(exchange->lock);
        if (exchange->finished)
            break;
        const Clock::time_point now = Clock::now();
        if (now < windowEnd)
            continue;
        const std::uint64_t received = exchange->received;
        if (received - receivedAtWindowStart >= rule.bytes) {
            receivedAtWindowStart = received;
            windowEnd = now + window;
            continue;
        }
        exchange->givenUp = true;
        waiting.detach();
        return false;
    }
    waiting.join();
    if (exchange->failure)
        std::rethrow_exception(exchange->failure);
    return true;
}

}  // namespace

ServerRequest::ServerRequest(std::shared_ptr<const ServerConnection> connection,
                             const std::wstring& objectName) {
    UniqueInternet request = OpenSecureGetRequest(connection->connection.get(), objectName);
    auto exchange = std::make_shared<ServerExchange>();
    if (!request || !exchange->finishedEvent)
        return;
    exchange_ = std::move(exchange);
    exchange_->connection = std::move(connection);
    exchange_->request = std::move(request);
}

ServerRequest::~ServerRequest() = default;

HINTERNET ServerRequest::get() const {
    if (!exchange_)
        return nullptr;
    const std::lock_guard hold(exchange_->lock);
    return exchange_->givenUp ? nullptr : exchange_->request.get();
}

bool ServerRequest::SendAndReceive(const std::wstring& headers) {
    if (!get())
        return false;
    const bool inTime = RunUnderRule(exchange_, [headers](ServerExchange& exchange) {
        // -1: the length is taken from the terminator.
        const bool sent =
            WinHttpSendRequest(exchange.request.get(), headers.c_str(), static_cast<DWORD>(-1L),
                               WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
            WinHttpReceiveResponse(exchange.request.get(), nullptr);
        const std::lock_guard hold(exchange.lock);
        exchange.sent = sent;
    });
    return inTime && exchange_->sent;
}

std::uint64_t ServerRequest::ReceiveBody(Sha256Stream& digest, const BodyReceiver& receiver) {
    if (!get())
        throw Error(receiver.interrupted);
    const std::uint64_t before = exchange_->received;
    // The wait for data is apart from the read: a read asks for what has
    // arrived, so that the rule sees every byte as it comes and a read never
    // waits (Wine's synchronous read waits until the whole buffer is full).
    const bool inTime = RunUnderRule(exchange_, [&digest, &receiver](ServerExchange& exchange) {
        for (;;) {
            {
                const std::lock_guard hold(exchange.lock);
                if (exchange.givenUp)
                    return;
                if (receiver.beforeRead)
                    receiver.beforeRead();
            }
            DWORD available = 0;
            const bool waited = WinHttpQueryDataAvailable(exchange.request.get(), &available);
            const std::lock_guard hold(exchange.lock);
            if (exchange.givenUp)
                return;
            if (!waited)
                throw Error(receiver.interrupted);
            if (available == 0)
                return;
            const std::span<std::uint8_t> buffer = digest.Space();
            const DWORD wanted = static_cast<DWORD>(
                std::min<std::size_t>({buffer.size(), available, kDownloadBufferSize}));
            DWORD count = 0;
            if (!WinHttpReadData(exchange.request.get(), buffer.data(), wanted, &count))
                throw Error(receiver.interrupted);
            if (count == 0)
                return;
            receiver.accept(buffer.first(count));
            digest.Commit(count);
            exchange.received += count;
        }
    });
    if (!inTime)
        throw Error(receiver.interrupted);
    return exchange_->received - before;
}

bool RefuseRedirects(HINTERNET request) {
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    return WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
}

bool QueryStatusCode(HINTERNET request, DWORD& status) {
    DWORD size = sizeof status;
    return WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                               WINHTTP_NO_HEADER_INDEX);
}

HeaderState QueryHeaderText(HINTERNET request, DWORD query, std::wstring& text) {
    text.clear();
    DWORD bytes = 0;
    if (WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                            &bytes, WINHTTP_NO_HEADER_INDEX))
        return HeaderState::kPresent;
    const DWORD error = GetLastError();
    if (error == ERROR_WINHTTP_HEADER_NOT_FOUND)
        return HeaderState::kAbsent;
    if (error != ERROR_INSUFFICIENT_BUFFER)
        return HeaderState::kUnreadable;
    std::wstring buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, buffer.data(), &bytes,
                             WINHTTP_NO_HEADER_INDEX))
        return HeaderState::kUnreadable;
    text.assign(buffer.data(), bytes / sizeof(wchar_t));
    return HeaderState::kPresent;
}

}  // namespace vantrel
