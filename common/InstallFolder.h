// Which folders may receive this edition, and the marker by which every
// program recognises an installation of it.
#pragma once

#include <string>
#include <string_view>

#include "common/FileNames.h"

namespace vantrel {

// The whole content of the marker, byte for byte: no BOM, no carriage return.
inline constexpr std::string_view kInstallationMarker = "Vantrel server ID installation v1\n";
// Written by 5.2 installations of every edition, so it proves nothing alone.
inline constexpr std::string_view kLegacyInstallationMarker =
    "Vantrel customer installation v5.2\n";

// Returns when the folder may receive this edition; otherwise throws Error with
// the sentence for the user. Reads the disk only.
void CheckInstallationFolder(const std::wstring& folder);

// True when the program's fixed file version is 5.31 to 5.55.
bool IsLegacyAppVersion(const std::wstring& program);

// True when the folder's marker holds exactly this edition's marker.
bool HasInstallationMarker(const std::wstring& folder);

}  // namespace vantrel
