// How an operation on an installation reports its progress to whoever drives
// it (a window, a command line, a test), and how the user's stop request
// reads when it ends one.
#pragma once

#include <functional>
#include <string>

namespace vantrel {

// Receives one status text; a failure it throws ends the operation with that
// failure (this is how a stop request of the user arrives).
using ProgressCallback = std::function<void(const std::wstring& status)>;

inline constexpr char kUpdateCancelled[] = "Update cancelled. Existing software is unchanged.";

}  // namespace vantrel
