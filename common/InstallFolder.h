// Which folders may receive this edition, and the marker by which every
// program recognises an installation of it.
#pragma once

#include <string>
#include <string_view>

#include "common/FileNames.h"

namespace vantrel {

// The whole content of the marker, byte for byte: no BOM, no carriage return.
inline constexpr std::string_view kInstallationMarker = "Vantrel server ID installation v1\n";
// Written by 5.2 installations of every edition, so it proves nothing alone.
inline constexpr std::string_view kLegacyInstallationMarker =
    "Vantrel customer installation v5.2\n";

// What the program that checks a folder says about each refusal.
struct InstallFolderMessages {
    const char* driveRoot;     // not absolute, or a drive root
    const char* folderLink;    // a link or junction on the way
    const char* otherEdition;  // another edition's installation
    const char* systemFolder;  // Windows, System32, Program Files itself, a profile's root
};

// Returns when the folder may receive this edition; otherwise throws Error with
// the sentence for the user. Reads the disk only. The system's own folders
// (IsSystemFolder) are refused in every mode, elevated or not: an
// installation writes its files there with replace-existing.
void CheckInstallationFolder(const std::wstring& folder, const InstallFolderMessages& messages);

// The fixed file version of a program's version resource.
struct FileVersion {
    enum class State { kUnreadable, kInvalid, kValid };
    // Unreadable: no version information, or it cannot be read. Invalid: it
    // has no fixed part, or one that is short or without its signature.
    State state = State::kUnreadable;
    unsigned major = 0;  // high 16 bits of the most significant word
    unsigned minor = 0;  // its low 16 bits
};
FileVersion ReadFileVersion(const std::wstring& program);

// True when the program's fixed file version is 5.31 to 5.55.
bool IsLegacyAppVersion(const std::wstring& program);

// The marker's content, as far as it can matter (empty when unreadable).
std::string ReadInstallationMarker(const std::wstring& folder);
// True when the folder's marker holds exactly this edition's marker.
bool HasInstallationMarker(const std::wstring& folder);
// For a folder with the legacy marker: a 5.2 update of this edition caught
// half-way, or a release manifest naming this edition under a non-legacy
// version. Unreadable evidence counts as none.
bool HasLegacyEditionEvidence(const std::wstring& folder);

}  // namespace vantrel
