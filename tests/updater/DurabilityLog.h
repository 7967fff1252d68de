// The durability log update-crash-runner keeps beside its change log: every
// change to the folder it watches, per file identity and with each flush's
// result, so that a suite can rebuild what the disk could hold after a power
// cut at any point. One record a line, fields split by TAB, paths relative to
// the watched folder:
//
//   file ID PATH              a file there before the run
//   folder PATH               a folder there before the run
//   create ID PATH WRITE_THROUGH     a new file (WRITE_THROUGH 0 or 1)
//   mkdir PATH
//   write ID OFFSET LENGTH AT        LENGTH bytes, kept in the data file at AT
//   setend ID SIZE
//   flush ID RESULT                  a file's flush: 0 or the system's error
//   flushdir PATH RESULT             a folder's flush
//   rename ID FROM TO REPLACE
//   link ID TO
//   delete PATH                      a file or an empty folder
//   progress TEXT
#pragma once

namespace updatertest {

// The log's name is the change log's with this added; its data file's too.
inline constexpr wchar_t kDurabilityLogSuffix[] = L".durability";
inline constexpr wchar_t kDurabilityDataSuffix[] = L".data";

}  // namespace updatertest
