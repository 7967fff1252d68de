// The HTTPS exchange that fetches one photo pack from the update server into
// a partial file, resuming where an earlier run stopped.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "setup/download/PhotoPacks.h"

namespace vantrel {

// After it returns, the partial file holds the whole pack (as far as the
// server sent it), at its signed size, and the result is the SHA-256 of the
// whole file, hashed while the bytes arrived (those kept from an earlier run
// first). `received` bytes of the partial file are kept.
std::string ReceivePhotoPack(const PhotoPackEntry& entry, HANDLE partial, std::uint64_t received);

}  // namespace vantrel
