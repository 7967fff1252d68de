// The installer's command line: the photo pack options, read anywhere on the
// line in every mode, and the choice of one mode by the first argument.
// Portable: tested natively as well.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vantrel {

struct PhotoPackOptions {
    std::wstring localPhotoPackFolder;
    std::wstring cacheFolder;
    std::map<std::int32_t, std::wstring> elevatedPhotoPackPaths;
};

// Scans arguments 1 .. argc-2 (the last one never starts an option). Throws
// Error("Invalid photo pack.") for a "--photo-" number that is not a photo
// pack's identifier (setup/download/PhotoPackIds.h) or is not a number at all.
PhotoPackOptions ScanPhotoPackOptions(const std::vector<std::wstring>& arguments);

enum class SetupMode { kInstallElevated, kVerifyEmbedded, kVerifyFull, kInstallTest, kWindow };
SetupMode ChooseSetupMode(const std::vector<std::wstring>& arguments);

}  // namespace vantrel
