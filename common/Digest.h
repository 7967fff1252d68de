// SHA-256 of memory and of open files on Windows CNG. A digest that crosses a
// boundary of the system is 64 lowercase hex characters.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

using Sha256 = std::array<std::uint8_t, 32>;

// What a program says when hashing memory fails.
struct DigestMessages {
    const char* providerFailed;  // the SHA-256 provider cannot be opened
    const char* hashFailed;      // creating, feeding or finishing the hash fails
};
inline constexpr DigestMessages kInstallerDigest{"Cannot verify setup integrity.",
                                                 "Setup checksum failed."};
inline constexpr DigestMessages kUpdaterDigest{"Windows cryptography failed.",
                                               "Windows cryptography failed."};

// One BCryptHashData call: the length must stay below 4 GiB.
Sha256 Sha256Bytes(const void* data, std::size_t length, const DigestMessages& messages);
std::string Sha256Hex(const void* data, std::size_t length, const DigestMessages& messages);

// How a program hashes a file it holds open, and what it says when that fails.
struct FileDigestRules {
    // From the first byte whatever the file pointer (a file just written is
    // hashed again); otherwise from where the pointer stands.
    bool rewind;
    const char* rewindFailed;
    const char* providerFailed;
    const char* createFailed;
    const char* readFailed;
    const char* hashFailed;
    const char* finishFailed;
};
// The installer hashes photo packs from handles; the updater, protected files.
inline constexpr FileDigestRules kPhotoPackDigest{
    true,
    "Cannot read the photo pack.",
    "Cannot verify photo pack.",
    "Cannot initialise photo pack verification.",
    "Cannot read photo pack for verification.",
    "Photo pack verification failed.",
    "Cannot finish photo pack verification.",
};
inline constexpr char kProtectedFileCng[] =
    "Cannot verify software integrity using Windows cryptography.";
inline constexpr FileDigestRules kProtectedFileDigest{
    false,
    nullptr,
    kProtectedFileCng,
    kProtectedFileCng,
    "Cannot read a protected software file.",
    kProtectedFileCng,
    kProtectedFileCng,
};

// Streams the file in 1 MiB reads through one buffer. After a failure the
// handle stays open and its position is undefined.
std::string Sha256FileHex(HANDLE file, const FileDigestRules& rules);

// Compares two digest texts in time that does not depend on where they differ.
bool DigestTextsEqual(std::string_view a, std::string_view b);

}  // namespace vantrel
