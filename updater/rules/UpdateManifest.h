// The signed update manifest "latest.dat" with its detached signature, the
// version numbers every update step compares, and the rule that decides which
// file names an update may touch. Apart from the ReleaseKey overload of
// ParseUpdateManifest nothing here touches Windows, so the host tools, the
// native tests and the fuzzer share it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace vantrel {

class ReleaseKey;

inline constexpr char kUpdateHeaderLine[] = "VANTREL-UPDATE-1";
inline constexpr char kMinimumLinePrefix[] = "minimum=";
inline constexpr std::size_t kMaxUpdateManifestSize = 65536;
inline constexpr std::size_t kMaxUpdateFiles = 100;
inline constexpr std::uint64_t kMaxUpdateFileSize = 2147483648ULL;
inline constexpr std::uint64_t kMaxUpdateTotalSize = 4294967296ULL;
// Every update carries these, so that the installed result is always a
// complete signed release with a working updater.
inline constexpr std::array<std::string_view, 6> kRequiredUpdateFiles = {
    "Vantrel Tessivo.exe", "Vantrel Updater.exe",         "vantrel-release.dat",
    "vantrel-release.sig", "MOCKUP-RENDERER-NOTICES.txt", "offline-assets.sha256",
};

inline constexpr char kUpdateSignatureInvalid[] =
    "Update signature is invalid. No software files were changed.";
inline constexpr char kOtherEditionPackage[] =
    "This package belongs to a different Vantrel edition.";

struct UpdateFile {
    std::string digest;  // 64 lowercase hexadecimal characters
    std::uint64_t size = 0;

    bool operator==(const UpdateFile&) const = default;
};

struct UpdateManifest {
    std::string version;    // as written on the "version=" line
    std::string minimum;    // as written on the "minimum=" line
    std::string text;       // every byte as received
    std::string signature;  // as received
    // Keyed by the name as written; std::less<std::string> orders byte-wise,
    // which is the order every later step walks.
    std::map<std::string, UpdateFile> files;
};

struct UpdateVersion {
    std::array<std::uint32_t, 4> components{};  // missing components are 0

    auto operator<=>(const UpdateVersion&) const = default;
};

// True exactly when the signature (as read from disk) is good for the text.
using SignatureCheck = std::function<bool(std::string_view text, std::string_view signature)>;

// The checks run in a fixed order and nothing is inspected before the
// signature is good. `edition` is the edition this program was built for.
// Throws Error with the first failure's sentence.
UpdateManifest ParseUpdateManifest(std::string_view text, std::string_view signature,
                                   const SignatureCheck& signatureIsValid,
                                   std::string_view edition);
// The programs' form: the release-signing key and the built edition (Windows only).
UpdateManifest ParseUpdateManifest(std::string_view text, std::string_view signature,
                                   const ReleaseKey& key);

// Two to four dot-separated decimal parts of one to five digits each; throws
// Error("Invalid update version.") otherwise.
UpdateVersion ParseUpdateVersion(std::string_view text);
// Parses a, then b; -1, 0 or +1.
int CompareUpdateVersions(std::string_view a, std::string_view b);

// Shape and kind: a file directly in the installation folder that an update
// may deliver.
bool IsAllowedUpdateFileName(std::string_view name);
// Shape only: 1 to 99 bytes of letters, digits, space, ".", "_", "-", "+"; no
// leading space, no trailing space or dot, not "." or "..".
bool IsSafeUpdateFileName(std::string_view name);
bool IsSha256Hex(std::string_view text);

}  // namespace vantrel
