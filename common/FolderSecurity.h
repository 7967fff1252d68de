// Whether only administrators can change a folder: the one question a
// program asks before it starts a copy of itself with administrator rights
// for that folder. An administrator's process working in a folder that a
// standard user may change can be steered by that user (a file swapped for a
// link, a folder renamed at the right moment), so such a folder never gets
// an elevated copy; the user installs, updates or removes there without one.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "common/RelativeFiles.h"

namespace vantrel {

// Which part a folder plays for the folder that is to be changed.
enum class FolderRole {
    kTarget,  // the installation folder itself
    kAbove,   // a folder above it, or the nearest existing one above a folder still to be made
};

// Who, besides the administrators, SYSTEM and TrustedInstaller, may change
// a folder that elevated work depends on.
enum class FolderChangers {
    // Nobody else: the rule for a folder that gets an elevated copy.
    kAdministrators,
    // Also the account this process runs as. An elevated process that was
    // not started for an administrators' folder may still work in one that
    // only its own account changes: that account is an administrator, and
    // no other user can steer the work. Another user's folder is refused.
    kAdministratorsAndThisAccount,
};

// The verdict on one security descriptor (owner and DACL). Administrators,
// SYSTEM and TrustedInstaller are trusted, and `thisAccount` too when it is
// given; the rule is written out beside it.
bool OnlyAdministratorsCanChange(PSECURITY_DESCRIPTOR descriptor, FolderRole role,
                                 PSID thisAccount = nullptr);
// The same verdict on the descriptor of a held folder (false when it cannot be
// read), for a folder the elevated side has just made itself; the test
// switches apply as below.
bool OnlyAdministratorsCanChangeFolder(HANDLE folder, FolderRole role);

// The folders the elevated work would depend on, held and judged by handle
// from the drive root down: the installation folder when it exists, and
// every existing folder above it.
struct AdministratorFolder {
    bool exists = false;  // the installation folder exists (then `chain.folder` holds it)
    FolderChain chain;    // held until the elevated work is done
};

// Holds the installation folder (or its nearest existing parent when it does
// not exist yet, which the elevated side then creates itself) with every
// folder above it and judges each by its handle; nothing when any of them
// lets someone else than the administrators change the elevated work's
// outcome, or cannot be read. Test builds may count every folder as the
// administrators' own (the switch kAdministratorOnlyFolders), since the test
// platform reports every folder as the user's, or as one another user can
// change (kFoldersOfAnotherUser).
std::optional<AdministratorFolder> HoldAdministratorFolder(
    const std::wstring& folder, FolderChangers changers = FolderChangers::kAdministrators);

// The folders that are never an installation folder, whatever their
// security: the Windows folder and its System32 and SysWOW64, the Program
// Files folders themselves, the user profiles' folder and the current
// user's profile. Compared by the identity of what the path opens, so that no
// other spelling (a short name, a drive alias) slips through. A folder that
// does not exist is none of them.
bool IsSystemFolder(const std::wstring& folder);

}  // namespace vantrel
