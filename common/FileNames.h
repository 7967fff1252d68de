// The names of the files and folders that more than one part of the system
// reads or writes, each spelt once. Manifests carry names as UTF-8 and paths
// are UTF-16, so each name comes in both forms, made from the one spelling.
// Portable: the host tools use them too.
#pragma once

#include <cstddef>

namespace vantrel {

template <std::size_t N>
struct FileName {
    // Only ASCII names: anything else stops the build here.
    consteval FileName(const char (&ascii)[N]) {
        for (std::size_t i = 0; i < N; ++i) {
            if (static_cast<unsigned char>(ascii[i]) > 0x7F)
                throw "file names are ASCII";
            narrow[i] = ascii[i];
            wide[i] = static_cast<wchar_t>(ascii[i]);
        }
    }
    char narrow[N];
    wchar_t wide[N];
};

// The default installation folder in Program Files, the Start menu folder and
// the per-user data folder are all named after the product.
inline constexpr FileName kProductFolderName{"Vantrel Tessivo Server"};

// In the installation folder.
inline constexpr FileName kMainProgramName{"Vantrel Tessivo.exe"};
inline constexpr FileName kUninstallerName{"VantrelUninstall.exe"};
inline constexpr FileName kInstallationMarkerName{"vantrel-install.marker"};
inline constexpr FileName kReleaseManifestName{"vantrel-release.dat"};
inline constexpr FileName kReleaseSignatureName{"vantrel-release.sig"};
inline constexpr FileName kOfflineAssetsName{"offline-assets.sha256"};
// The record of the last update installed: its manifest and signature.
inline constexpr FileName kUpdateManifestName{"vantrel-update.dat"};
inline constexpr FileName kUpdateSignatureName{"vantrel-update.sig"};
// The update work folder, which exists only while an update is installed or
// recovered. The rest of its layout is the update transaction's
// (updater/transaction/WorkFolder.h); only the backups and the journal are
// named here, since the installation checks read them as the evidence of an
// interrupted 5.2 update.
inline constexpr FileName kUpdateWorkFolderName{".vantrel-update"};
inline constexpr FileName kBackupFolderName{"backup"};
inline constexpr FileName kJournalName{"journal.dat"};
// The journal's first line: its format, which a reader checks before the rest.
inline constexpr char kJournalHeaderLine[] = "VANTREL-TRANSACTION-1";
// The download cache of an elevated updater: the manifest pair, the patch
// index and the objects it fetched, kept where only administrators can
// change them until an update commits. The uninstaller removes it.
inline constexpr FileName kDownloadFolderName{".vantrel-download"};

}  // namespace vantrel
