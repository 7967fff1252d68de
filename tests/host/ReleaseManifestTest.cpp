#include <gtest/gtest.h>

#include "common/ReleaseManifest.h"

using namespace vantrel;

TEST(ManifestLines, SplitAtLineFeedOnly) {
    using Lines = std::vector<std::string_view>;
    EXPECT_EQ(SplitManifestLines("a\nb\n"), (Lines{"a", "b"}));
    EXPECT_EQ(SplitManifestLines("a\nb"), (Lines{"a", "b"}));
    EXPECT_EQ(SplitManifestLines("a\n\n"), (Lines{"a", ""}));
    EXPECT_EQ(SplitManifestLines("a\r\nb\r\n"), (Lines{"a\r", "b\r"}));
    EXPECT_EQ(SplitManifestLines(""), Lines{});
}

TEST(ManifestRules, LegacyVersions) {
    for (const char* v : {"5.31", "5.40", "5.55"})
        EXPECT_TRUE(IsLegacyReleaseVersion(v)) << v;
    for (const char* v : {"5.30", "5.56", "5.3", "7.80", "5.310", "6.40", "5.4a", "5,40"})
        EXPECT_FALSE(IsLegacyReleaseVersion(v)) << v;
}

TEST(ManifestRules, EntryLineShape) {
    const std::string digest(64, 'a');
    const std::string line = digest + "  ggml.dll";
    auto entry = SplitEntryLine(line);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->digest, digest);
    EXPECT_EQ(entry->name, "ggml.dll");
    EXPECT_TRUE(SplitEntryLine(digest + "  x"));
    EXPECT_FALSE(SplitEntryLine(digest + "  "));
    EXPECT_FALSE(SplitEntryLine(digest + " x.dll"));
    EXPECT_FALSE(SplitEntryLine(digest + "\t x.dll"));
    EXPECT_EQ(SplitEntryLine(digest + "   x.dll")->name, " x.dll");
}

TEST(ManifestRules, NamesAndTypes) {
    for (const char* name :
         {"ggml.dll", "Vantrel Tessivo.exe", "a+b_c-d.dll", "offline-assets.sha256", "x"})
        EXPECT_TRUE(IsValidProtectedFileName(name)) << name;
    for (const std::string& name : std::vector<std::string>{
             "", ".", "..", " a.dll", "a.dll ", "a.dll.", "a/b.dll", "a\\b.dll", "a:b.dll",
             std::string(100, 'a'), std::string("\xC3\xA9.dll")})
        EXPECT_FALSE(IsValidProtectedFileName(name)) << name;
    EXPECT_TRUE(IsValidProtectedFileName(std::string(99, 'a')));

    EXPECT_TRUE(IsProtectedFileType("a.exe"));
    EXPECT_TRUE(IsProtectedFileType("a.b.dll"));
    EXPECT_TRUE(IsProtectedFileType("offline-assets.sha256"));
    for (const char* name : {"Tool.EXE", "a.DLL", "a.sha256", ".dll", "dll", "a.dll.txt"})
        EXPECT_FALSE(IsProtectedFileType(name)) << name;
    EXPECT_EQ(FileNameExtension("plugins.dll"), ".dll");
    EXPECT_EQ(FileNameExtension(".."), "");
    EXPECT_EQ(FileNameExtension("noext"), "");
}

TEST(ManifestRules, BuiltManifestHasHeaderEditionAndEntries) {
    const std::vector<std::pair<std::string, std::string>> entries = {
        {std::string(64, 'b'), "ggml.dll"}};
    EXPECT_EQ(BuildReleaseManifest("7.80", "server-id", entries),
              "VANTREL-RELEASE-1\nversion=7.80\nedition=server-id\n" + std::string(64, 'b') +
                  "  ggml.dll\n");
    EXPECT_EQ(BuildReleaseManifest("5.40", "server-id", entries),
              "VANTREL-RELEASE-1\nversion=5.40\n" + std::string(64, 'b') + "  ggml.dll\n");
}

TEST(ManifestRules, HeaderReadsVersionEditionAndFirstEntry) {
    struct Case {
        const char* text;
        bool readable;
        const char* version;
        const char* edition;
        std::size_t firstEntry;
    };
    const Case cases[] = {
        {"VANTREL-RELEASE-1\nversion=7.80\nedition=server-id\nx\n", true, "7.80", "server-id", 3},
        // A legacy release has no edition line: line 3 is its first entry.
        {"VANTREL-RELEASE-1\nversion=5.40\nedition=server-id\n", true, "5.40", "", 2},
        // Line 3 that names no edition reads as no edition, and is no entry.
        {"VANTREL-RELEASE-1\nversion=7.80\nx\n", true, "7.80", "", 3},
        {"VANTREL-RELEASE-1\nversion=7.80\n", true, "7.80", "", 3},
        {"VANTREL-RELEASE-1\nversion=7.80\nedition=server-id\r\n", true, "7.80", "server-id\r", 3},
        {"VANTREL-RELEASE-1\r\nversion=7.80\n", false, "", "", 0},
        {"VANTREL-RELEASE-2\nversion=7.80\n", false, "", "", 0},
        {"VANTREL-RELEASE-1\nVersion=7.80\n", false, "", "", 0},
        {"VANTREL-RELEASE-1\n", false, "", "", 0},
        {"", false, "", "", 0},
    };
    for (const Case& c : cases) {
        const std::optional<ReleaseHeader> header = ReadReleaseHeader(SplitManifestLines(c.text));
        ASSERT_EQ(header.has_value(), c.readable) << c.text;
        if (!header)
            continue;
        EXPECT_EQ(header->version, c.version) << c.text;
        EXPECT_EQ(header->edition, c.edition) << c.text;
        EXPECT_EQ(header->firstEntry, c.firstEntry) << c.text;
    }
}

TEST(ManifestRules, EntriesAreJudgedAgainstTheNamesBeforeThem) {
    const std::string digest(64, 'a');
    std::set<std::string> accepted;
    ManifestEntry entry;
    const std::string first = digest + "  Vantrel Tessivo.exe";  // the entry points into it
    ASSERT_EQ(ReadReleaseEntry(first, accepted, entry), ReleaseEntryFault::kNone);
    EXPECT_EQ(entry.name, "Vantrel Tessivo.exe");
    EXPECT_EQ(entry.digest, digest);
    struct Case {
        std::string line;
        ReleaseEntryFault fault;
    };
    const Case cases[] = {
        {digest + " ggml.dll", ReleaseEntryFault::kNotAnEntry},
        {std::string(64, 'A') + "  ggml.dll", ReleaseEntryFault::kInvalid},
        {digest + "  a/b.dll", ReleaseEntryFault::kInvalid},
        // One file on Windows, whatever the letter case.
        {digest + "  vantrel tessivo.exe", ReleaseEntryFault::kInvalid},
        {digest + "  notes.txt", ReleaseEntryFault::kNotProtectedType},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadReleaseEntry(c.line, accepted, entry), c.fault) << c.line;

    // The hundredth entry is the last one a manifest may hold.
    std::set<std::string> many;
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(ReadReleaseEntry(digest + "  f" + std::to_string(i) + ".dll", many, entry),
                  ReleaseEntryFault::kNone);
    EXPECT_EQ(ReadReleaseEntry(digest + "  f100.dll", many, entry), ReleaseEntryFault::kInvalid);
}

TEST(ManifestRules, SignedReleaseNeedsTheSignatureLengthAndTheCheck) {
    const std::string signature(kSignatureHexLength, 'c');
    const auto accepts = [](std::string_view, std::string_view) { return true; };
    const auto refuses = [](std::string_view, std::string_view) { return false; };
    EXPECT_TRUE(IsSignedRelease("text", signature, accepts));
    EXPECT_FALSE(IsSignedRelease("text", signature, refuses));
    EXPECT_FALSE(IsSignedRelease("text", signature + "c", accepts));
    EXPECT_FALSE(IsSignedRelease("text", signature.substr(1), accepts));
}
