// Where the updater keeps what belongs to the signed-in user: the default
// installation folder, the verified copies of the updater, and one update
// download cache per installation folder. All of them lie below the user's
// local application data folder.
#pragma once

#include <optional>
#include <string>

namespace vantrel {

// The per-user installation folder proposed when no registration names one;
// nothing when the local application data folder is unknown.
std::optional<std::wstring> DefaultInstallationFolder();

// Where the verified copies of the updater are cached, each in a folder named
// by its SHA-256. Throws Error when the local application data folder is
// unknown.
std::wstring UpdaterCopiesFolder();

// The update download cache of an installation folder, named by the digest
// of the folder's text: the same folder written in another letter case has a
// cache of its own. Throws Error when the local application data folder is
// unknown.
std::wstring DownloadCacheFolder(const std::wstring& installationFolder);

}  // namespace vantrel
