// The checks every folder an update works in passes before anything in it is
// read or changed, and the hold that keeps it what was checked (HeldFolders.h).
#pragma once

#include <string>

#include "updater/transaction/HeldFolders.h"

namespace vantrel {

// The folder must be absolute, not a drive root, and it and every folder
// above it must exist without being a link or junction.
void CheckRegularFolders(const std::wstring& folder);

// Checks the folder as CheckRegularFolders does, walking it one name at a
// time, and holds it (HeldFolders.h): from then on every guarded operation
// below it goes through the held handle.
HeldFolder HoldRegularFolder(const std::wstring& folder);
// Creates what is missing of the folder one name at a time, each relative to
// the folder above it and never through a link, and holds it.
HeldFolder CreateAndHoldFolder(const std::wstring& folder);

}  // namespace vantrel
