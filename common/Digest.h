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

// What a program says when hashing memory fails. Each program passes its own.
struct DigestMessages {
    const char* providerFailed;  // the SHA-256 provider cannot be opened
    const char* hashFailed;      // creating, feeding or finishing the hash fails
};

// One BCryptHashData call: the length must stay below 4 GiB.
Sha256 Sha256Bytes(const void* data, std::size_t length, const DigestMessages& messages);
std::string Sha256Hex(const void* data, std::size_t length, const DigestMessages& messages);

// How a program hashes a file it holds open, and what it says when that fails:
// the installer hashes photo packs so, the updater and uninstaller protected files.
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
// Streams the file in 1 MiB reads through one buffer. After a failure the
// handle stays open and its position is undefined.
std::string Sha256FileHex(HANDLE file, const FileDigestRules& rules);

// Compares two digest texts in time that does not depend on where they differ.
bool DigestTextsEqual(std::string_view a, std::string_view b);

}  // namespace vantrel
