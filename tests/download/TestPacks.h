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
#include "tests/support/TestServer.h"

namespace vantreltest {

// The table of the six test packs, in identifier order.
std::span<const vantrel::PhotoPackEntry> PackTable();
const vantrel::PhotoPackEntry& Pack(std::uint32_t resourceId);
const std::string& PackBytes(std::uint32_t resourceId);

}  // namespace vantreltest

namespace testserver {

// Empties the server's script and request log, and publishes every test pack
// under /objects/<digest>.
void Reset();

}  // namespace testserver
