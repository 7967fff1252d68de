// Whether a folder can be changed without administrator rights: the installer
// and the uninstaller elevate only when this says no.
#pragma once

#include <string>

namespace vantrel {

// Creates and at once discards a delete-on-close file in the folder; any
// failure means the folder needs elevation.
bool CanWriteWithoutElevation(const std::wstring& folder);

// Tests replace the probe to reach the elevation paths, which the test
// platform never needs (it lets every process write everywhere). Null
// restores the real probe.
using WriteProbeFunction = bool (*)(const std::wstring& folder);
void SetWriteProbeForTesting(WriteProbeFunction probe);

}  // namespace vantrel
