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

// The verdict on one security descriptor (owner and DACL). Administrators,
// SYSTEM and TrustedInstaller are trusted; the rule is written out beside it.
bool OnlyAdministratorsCanChange(PSECURITY_DESCRIPTOR descriptor, FolderRole role);
// The same verdict on the descriptor of a held folder (false when it cannot be
// read), for a folder the elevated side has just made itself; the test
// switch kAdministratorOnlyFolders applies as below.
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
// platform reports every folder as the user's.
std::optional<AdministratorFolder> HoldAdministratorFolder(const std::wstring& folder);

// The folders that are never an installation folder, whatever their
// security: the Windows folder and its System32 and SysWOW64, the Program
// Files folders themselves, the user profiles' folder and the current
// user's profile. Compared by the identity of what the path opens, so that no
// other spelling (a short name, a drive alias) slips through. A folder that
// does not exist is none of them.
bool IsSystemFolder(const std::wstring& folder);

}  // namespace vantrel
