// The photo packs' identifiers in the payload catalogue, without Windows, so
// that the command line's portable reading of "--photo-N" shares them.
#pragma once

#include <cstdint>

namespace vantrel {

// Six in a row, numbered from 1 in what the installer shows ("photo pack 1 / 6").
inline constexpr std::uint32_t kFirstPhotoPackId = 373;
inline constexpr std::uint32_t kLastPhotoPackId = 378;
inline constexpr bool IsPhotoPackId(std::uint32_t resourceId) {
    return resourceId >= kFirstPhotoPackId && resourceId <= kLastPhotoPackId;
}

}  // namespace vantrel
