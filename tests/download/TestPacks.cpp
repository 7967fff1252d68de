/*
 * Builds six pseudo-random photo packs in memory, once per process, and serves their table,
 * entries and bytes from that one set. The accessors turn an identifier into an array index and
 * return references into the set, which stay valid until the program ends. The test server's reset
 * publishes the same bytes under their digests, so what a test downloads matches the table it
 * checks against.
 */
#include "tests/download/TestPacks.h"

#include <array>
#include <stdexcept>
#include <string>

#include "common/Error.h"
#include "common/Text.h"
#include "setup/InstallerMessages.h"
#include "tests/support/TestSupport.h"

namespace vantreltest {

namespace {

struct PackSet {
    std::array<std::string, 6> bytes;
    std::array<std::string, 6> digests;
    std::array<vantrel::PhotoPackEntry, 6> entries;
};

// The first call builds the set and later calls return the same object; C++ makes this
// initialization safe even when threads race for it.
const PackSet& Packs() {
    static const PackSet packs = [] {
        constexpr std::array<const wchar_t*, 6> names = {
            L"vantrel-photo-230.dll", L"vantrel-photo-240.dll", L"vantrel-photo-250.dll",
            L"vantrel-photo-260.dll", L"vantrel-photo-270.dll", L"vantrel-photo-280.dll",
        };
        constexpr std::array<std::size_t, 6> sizes = {307207, 1048699, 3145723,
                                                      655360, 2621441, 102403};
        PackSet set;
        for (std::size_t i = 0; i < set.entries.size(); ++i) {
            // Identifier, name and size share one index: 376 is index 3, hence
            // vantrel-photo-260.dll with 655360 bytes. Seeding the generator with the identifier
            // keeps the contents repeatable from run to run.
            const auto id = static_cast<std::uint32_t>(vantrel::kFirstPhotoPackId + i);
            set.bytes[i] = PseudoRandomBytes(id, sizes[i]);
            set.digests[i] = DigestOf(set.bytes[i]);
            set.entries[i] = {id, names[i], sizes[i], set.digests[i]};
        }
        return set;
    }();
    return packs;
}

// The check must come before the subtraction, which is unsigned: 372 would wrap to a huge index
// instead of becoming -1.
std::size_t IndexOf(std::uint32_t resourceId) {
    if (!vantrel::IsPhotoPackId(resourceId))
        throw std::out_of_range("no test pack " + std::to_string(resourceId));
    return resourceId - vantrel::kFirstPhotoPackId;
}

}  // namespace

std::span<const vantrel::PhotoPackEntry> PackTable() {
    return Packs().entries;
}

const vantrel::PhotoPackEntry& Pack(std::uint32_t resourceId) {
    return Packs().entries[IndexOf(resourceId)];
}

const std::string& PackBytes(std::uint32_t resourceId) {
    return Packs().bytes[IndexOf(resourceId)];
}

}  // namespace vantreltest

namespace testserver {

// Clears first, then publishes only the packs whose object is not yet under root. An object's name
// is the digest of its content, so one that exists need not be written again.
void Reset() {
    Clear();
    for (const vantrel::PhotoPackEntry& entry : vantreltest::PackTable()) {
        const std::string path = "objects/" + std::string(entry.expectedDigest);
        if (!vantreltest::Exists(StateFolder() + L"\\root\\" +
                                 vantrel::Utf8ToWide(path, vantrel::kInstallerText)))
            Publish(path, vantreltest::PackBytes(entry.resourceId));
    }
}

}  // namespace testserver
