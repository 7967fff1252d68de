// What makes a folder an installation of this edition, and which version it
// holds: established before any program changes it or rolls it back.
#pragma once

#include <string>

namespace vantrel {

// Returns when the folder is an installation of this edition, by its marker
// or, for a 5.2 installation, by further evidence; its main program must be a
// regular file.
void CheckInstallation(const std::wstring& folder);
// The main program's file version as major.minor ("7.80").
std::string ReadInstalledVersion(const std::wstring& folder);

}  // namespace vantrel
