// The exit codes of the three programs. Other programs and scripts act on
// them, so a code keeps its meaning once shipped.
#pragma once

namespace vantrel {

inline constexpr int kExitSuccess = 0;  // also a declined confirmation
inline constexpr int kExitFailure = 1;
// The installer on anything but 64-bit x86 Windows.
inline constexpr int kExitUnsupportedProcessor = 2;
// The installer given a "--photo-" option whose number is not a photo pack:
// no mode runs.
inline constexpr int kExitInvalidPhotoPackOption = 3;

}  // namespace vantrel
