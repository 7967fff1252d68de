#include "updater/shell/UserFolders.h"

#include "common/Digest.h"
#include "common/Error.h"
#include "common/Hex.h"
#include "common/LocalAppData.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "updater/transaction/UpdaterMessages.h"

namespace vantrel {

namespace {

// Passed to UpdaterDataFolder by its callers, so the error tells which cache was wanted although
// the failed lookup is the same.
constexpr char kNoUpdateCache[] = "Cannot locate update cache.";
constexpr char kNoDownloadCache[] = "Cannot locate update download cache.";

// The updater's own folder below the local application data folder, holding
// both of its caches.
std::wstring UpdaterDataFolder(const char* failure) {
    const std::optional<std::wstring> localAppData = LocalAppDataFolder();
    if (!localAppData)
        throw Error(failure);
    return JoinPath(*localAppData, L"VantrelServer");
}

}  // namespace

std::optional<std::wstring> DefaultInstallationFolder() {
    const std::optional<std::wstring> localAppData = LocalAppDataFolder();
    if (!localAppData)
        return std::nullopt;
    return JoinPath(JoinPath(*localAppData, L"Programs"), L"Vantrel Tessivo");
}

std::wstring UpdaterCopiesFolder() {
    return JoinPath(UpdaterDataFolder(kNoUpdateCache), L"Updater");
}

std::wstring DownloadCacheFolder(const std::wstring& installationFolder) {
    const std::wstring downloads =
        JoinPath(UpdaterDataFolder(kNoDownloadCache), L"UpdateDownloads");
    const std::string text = WideToUtf8(installationFolder);
    // The hash covers the UTF-8 bytes exactly as given, so a trailing backslash also selects
    // another cache. Changing the encoding or digest would orphan existing caches.
    const Sha256 digest = Sha256Bytes(text.data(), text.size(), kUpdaterDigest);
    // Hex turns the 32 digest bytes into 64 characters, a single valid folder name, whereas the
    // installation path itself contains separators and a drive colon.
    const std::string name = EncodeHex(digest.data(), digest.size());
    return JoinPath(downloads, Utf8ToWide(name, kUpdaterText));
}

}  // namespace vantrel
