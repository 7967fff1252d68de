// What the crash suite and update-crash-runner.exe agree on.
#pragma once

namespace updatertest {

// The exit code of a runner that killed itself at the chosen change.
inline constexpr unsigned kCrashed = 77;
// The exit code of a runner whose code under test changed the file system
// through a call it does not count.
inline constexpr unsigned kUncountedChange = 78;
// The exit code of a runner whose code under test renamed a file it had
// written (or copied) without flushing it after the last write.
inline constexpr unsigned kUnflushedRename = 79;

// A change log line that reports progress rather than a change.
inline constexpr char kProgressLine[] = "progress: ";
// The last line of the log of a runner that crashed: the change it crashed before.
inline constexpr char kCrashLine[] = "crashed before: ";
// The line after each flush: "0" when it succeeded, else the system's error.
inline constexpr char kFlushResultLine[] = "flush result: ";

}  // namespace updatertest
