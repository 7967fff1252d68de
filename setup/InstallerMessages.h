// What the installer says when the platform layer fails under it: the rules
// and sentences it passes to common/ wherever a call there can fail.
#pragma once

#include <windows.h>

#include <string>

#include "common/AtomicWrite.h"
#include "common/Digest.h"
#include "common/Hex.h"
#include "common/InstallFolder.h"
#include "common/InstallationLock.h"
#include "common/Shortcuts.h"
#include "common/Signature.h"
#include "common/Text.h"

namespace vantrel {

inline constexpr DigestMessages kInstallerDigest{"Cannot verify setup integrity.",
                                                 "Setup checksum failed."};
// The installer reads only the release signature as hex, in lower case.
inline constexpr HexRules kInstallerHex{"Invalid release signature encoding.",
                                        "Invalid release signature encoding.", false};
inline constexpr SignatureRules kInstallerSignature{kInstallerHex, kInstallerDigest};
inline constexpr TextMessages kInstallerText{"Invalid UTF-8 text."};
inline constexpr InstallFolderMessages kInstallerFolder{
    "Choose a complete application folder, not a drive root.",
    "Choose a regular installation path without folder links.",
    "This folder belongs to another Vantrel edition. Choose a separate folder for this app.",
    "Choose a separate folder for this app, not the Windows, Program Files or user profile "
    "folder itself."};
// A folder this user cannot write gets an administrator copy of the installer
// only when nobody but administrators can change it or the folders above it;
// anywhere else that copy could be steered by whoever can.
inline constexpr char kNotAdministratorFolder[] =
    "This folder needs administrator permission but is not protected for administrators only, "
    "so choose a folder of your own or ask an administrator to create this one.";
// Another installer, the updater or the uninstaller is changing the folder.
inline constexpr InstallationLockRules kInstallerLock{
    5000,
    "Another Vantrel program is changing this installation. Wait until it has finished, then "
    "install again."};
inline constexpr ShortcutMessages kInstallerShortcut{"Cannot create shortcut.",
                                                     "Cannot save shortcut."};

// The process identifier keeps the window process and its administrator child
// apart.
inline std::wstring InstallerTemporaryPath(const std::wstring& target) {
    return target + L".install-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
}
inline constexpr AtomicWriteRules kInstallerWrite{
    InstallerTemporaryPath, CreateNewWriteThrough,
    "Cannot write installation files. Choose a writable folder.",
    "Cannot replace a file. Close Vantrel Tessivo and try again.", false};

}  // namespace vantrel
