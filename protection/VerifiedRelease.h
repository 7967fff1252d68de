// Verification of a whole release folder against its signed release manifest.
// A VerifiedRelease keeps every listed file open with read-only sharing, so no
// other process can change, move or delete them while it is held.
#pragma once

#include <windows.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/Digest.h"
#include "common/Signature.h"
#include "common/Text.h"
#include "common/UniqueHandle.h"

namespace vantrelprotection {

// How the programs hash a file of the software from where the file pointer
// stands, wherever the file lies: in a verified release, in the download
// cache, the stage or the backups of an update, or rebuilt from a patch; and
// what each says when that fails.
inline constexpr char kProtectedFileCng[] =
    "Cannot verify software integrity using Windows cryptography.";
inline constexpr vantrel::FileDigestRules kSoftwareFileDigest{
    false,
    nullptr,
    kProtectedFileCng,
    kProtectedFileCng,
    "Cannot read a protected software file.",
    kProtectedFileCng,
    kProtectedFileCng,
};
// Listed names passed the protected-file name rule before they become paths.
inline constexpr vantrel::TextMessages kProtectedNameText{"Invalid UTF-8."};

struct VerifiedRelease {
    std::vector<vantrel::UniqueFile> handles;  // manifest, signature, then each listed file
    std::wstring folder;
    std::set<std::string> approvedNames;  // listed names with A-Z turned to a-z
};

// Opens a protected file so that others may read it but not change it; links
// and folders are refused.
vantrel::UniqueFile OpenProtectedFile(const std::wstring& path);
// The digest of a file of the software, opened as a protected file is.
std::string HashSoftwareFile(const std::wstring& path);

std::shared_ptr<const VerifiedRelease> OpenVerifiedRelease(const std::wstring& folder,
                                                           const vantrel::ReleaseKey& key,
                                                           std::string_view expectedVersion,
                                                           std::string_view requiredProgram);

// The file names of a release manifest of this edition, any version, whose
// signature the key confirms; the files themselves are not opened. Throws
// Error when the signature or any line is not sound.
std::vector<std::string> SignedReleaseFileNames(std::string_view manifest,
                                                std::string_view signature,
                                                const vantrel::ReleaseKey& key);

// Refuses a folder holding a DLL (file or folder) that the manifest does not list.
void ScanForUnapprovedDlls(const VerifiedRelease& release);

}  // namespace vantrelprotection
