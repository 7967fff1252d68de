// The user's saved settings and work: copied once, never overwriting, from
// the previous installation folder into the per-user data folder.
#pragma once

#include <string>

namespace vantrel {

// The per-user data folder: local application data, "Vantrel Tessivo Server", "Data".
std::wstring UserDataFolder();

void PrepareUserData(const std::wstring& folder);
void MigrateSavedData(const std::wstring& previousFolder, const std::wstring& dataFolder);
// Copies one saved file or folder tree; links are skipped, existing data wins.
void CopySavedItem(const std::wstring& source, const std::wstring& destination);

}  // namespace vantrel
