// The fault-injecting HTTPS server that the update-server test fixture
// starts (tests/servers/README.md), steered through its state folder: what
// it serves, how it answers the next requests, and what it was asked for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/UpdateServer.h"

namespace testserver {

struct Request {
    std::string method, path, range, userAgent, acceptEncoding, cacheControl;
    double seconds = 0;  // arrival, on the server's own clock
};

// The server's state folder as Wine sees it.
std::wstring StateFolder();
// Empties the script and the request log.
void Clear();
// Serves the bytes at the URL path ("objects/<digest>", "server-id/latest.dat").
void Publish(std::string_view urlPath, std::string_view bytes);
// Serves nothing at the URL path any more.
void Withdraw(std::string_view urlPath);
// Answers for the next requests, one JSON object each, in order.
void Script(const std::vector<std::string>& answers);
std::vector<Request> Requests();

// The download clients' progress rule with a window short enough for a test,
// while this lives; the product's rule again afterwards.
class ShortProgressRule {
  public:
    explicit ShortProgressRule(const vantrel::ProgressRule& rule) {
        vantrel::SetProgressRuleForTesting(&rule);
    }
    ~ShortProgressRule() { vantrel::SetProgressRuleForTesting(nullptr); }
    ShortProgressRule(const ShortProgressRule&) = delete;
    ShortProgressRule& operator=(const ShortProgressRule&) = delete;
};

}  // namespace testserver
