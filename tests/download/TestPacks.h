// Six small photo packs for the test programs (a hundred KiB to a few MiB,
// odd sizes so that no read lines up with a buffer), their table, and the
// test update server that publishes them.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "setup/download/PhotoPacks.h"

namespace vantreltest {

// The table of the six test packs, in identifier order.
std::span<const vantrel::PhotoPackEntry> PackTable();
const vantrel::PhotoPackEntry& Pack(std::uint32_t resourceId);
const std::string& PackBytes(std::uint32_t resourceId);

// The fault-injecting server started by the update-server test fixture,
// steered through its state folder (tests/servers/README.md).
namespace server {

struct Request {
    std::string method, path, range, userAgent, acceptEncoding;
};

// Empties the script and the request log, and publishes every test pack
// under /objects/<digest>.
void Reset();
// Answers for the next requests, one JSON object each, in order.
void Script(const std::vector<std::string>& answers);
std::vector<Request> Requests();

}  // namespace server

}  // namespace vantreltest
