// The signed-release check against manifests re-signed with the build's key.
// The verification reads its payload here from disk: the payload build's
// files, and the manifest pair of the case under test.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/Error.h"
#include "common/Text.h"
#include "setup/InstallerMessages.h"
#include "setup/payload/Payload.h"
#include "setup/payload/PayloadVerification.h"
#include "tests/support/TestSupport.h"

using namespace vantrel;

namespace {

// The reader passed to VerifySignedRelease receives just a resource id, so the case under test
// reaches it through this variable. Verify sets it before each check.
std::wstring g_variant;  // manifest pair served as 364 and 365

std::wstring FromBuild(const char* path) {
    return Utf8ToWide(path, kInstallerText);
}

// Reads a file on its first request and keeps the bytes under its path. The views made from them
// hold a pointer and a size, and a std::map does not move its elements when others are inserted,
// so earlier views stay valid while more files are added. The cases also share one read of each
// payload file.
const std::string& Stored(const std::wstring& path) {
    static std::map<std::wstring, std::string> files;  // bytes live until the process ends
    auto found = files.find(path);
    if (found == files.end())
        found = files.emplace(path, vantreltest::ReadBytes(path)).first;
    return found->second;
}

// With g_variant set to "crlf", 364 gives crlf.dat and 365 gives crlf.sig from the variants
// folder. Other ids are looked up in the payload table and read from the payload folder, so two
// cases differ in their manifest pair and mode alone.
PayloadView ReadFromBuild(std::uint32_t resourceId) {
    std::wstring path;
    if (resourceId == 364 || resourceId == 365) {
        path = FromBuild(VANTREL_RELEASE_VARIANTS) + L"\\" + g_variant +
               (resourceId == 364 ? L".dat" : L".sig");
    } else {
        const PayloadEntry* entry = FindPayloadEntry(resourceId);
        if (!entry)
            throw Error("Setup payload is missing.");
        path = vantreltest::PayloadFolder() + L"\\" + std::wstring(entry->fileName);
    }
    // Has to stay a reference: a local copy would be destroyed at the return and leave the view
    // pointing at freed bytes.
    const std::string& bytes = Stored(path);
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()),
            static_cast<std::uint32_t>(bytes.size())};
}

// Turns the outcome into text the table can compare: empty for an accepted release, otherwise the
// message of the Error. An exception of another type is not caught here and fails the test.
std::string Verify(const wchar_t* variant, bool withoutNetwork) {
    g_variant = variant;
    try {
        VerifySignedRelease(withoutNetwork, ReadFromBuild);
        return "";
    } catch (const Error& error) {
        return error.what();
    }
}

}  // namespace

TEST(VerifySignedRelease, TableOfReSignedManifests) {
    struct Case {
        const wchar_t* variant;
        bool withoutNetwork;
        const char* expected;  // empty: accepted
    };
    // The whole message is compared, so a manifest refused for a different reason than the
    // intended one fails its row as well.
    const Case cases[] = {
        {L"resigned", true, ""},
        {L"resigned", false, ""},
        {L"uninstaller-listed", false, ""},
        {L"fifty-one-lines", true, "Incomplete signed Vantrel package."},
        {L"forty-nine-lines", true, "Incomplete signed Vantrel package."},
        {L"header-only", true, "Incomplete signed Vantrel package."},
        {L"photo-declaration-differs", true,
         "Photo pack declaration differs from the signed release."},
        // With the packs at hand their bytes are hashed instead.
        {L"photo-declaration-differs", false,
         "Signed software file was changed inside the installer."},
        {L"unknown-file", true, "Unknown signed software file."},
        {L"file-changed", true, "Signed software file was changed inside the installer."},
        // The files are hashed side by side; the verdicts keep manifest order.
        {L"changed-before-unknown", true, "Signed software file was changed inside the installer."},
        {L"upper-case-digest", true, "Signed software file was changed inside the installer."},
        {L"short-entry", true, "Invalid protected release entry."},
        {L"one-space", true, "Invalid protected release entry."},
        {L"wrong-version", true, "Wrong signed package version."},
        {L"crlf", true, "Wrong signed package version."},
        {L"no-edition-line", true, "This package belongs to a different Vantrel edition."},
        {L"other-edition", true, "This package belongs to a different Vantrel edition."},
        {L"oversized", true, "Invalid signed release package."},
        {L"signature-with-line-feed", true, "Invalid signed release package."},
        {L"upper-case-signature", true, "Invalid release signature encoding."},
        {L"unsigned-change", true,
         "This package does not have an official Vantrel release signature."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Verify(c.variant, c.withoutNetwork), c.expected)
            << WideToUtf8(c.variant) << (c.withoutNetwork ? " without network" : " with packs");
}
