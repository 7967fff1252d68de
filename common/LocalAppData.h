// The signed-in user's local application data folder, below which every
// program keeps what belongs to that user alone.
#pragma once

#include <optional>
#include <string>

namespace vantrel {

// Nothing when the system cannot say; each caller names what it could not
// find in its own sentence.
std::optional<std::wstring> LocalAppDataFolder();

}  // namespace vantrel
