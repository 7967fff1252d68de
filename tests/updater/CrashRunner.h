// What the crash suite and update-crash-runner.exe agree on.
#pragma once

namespace updatertest {

// The exit code of a runner that killed itself at the chosen change.
inline constexpr unsigned kCrashed = 77;
// The exit code of a runner whose code under test changed the file system
// through a call it does not count.
inline constexpr unsigned kUncountedChange = 78;

}  // namespace updatertest
