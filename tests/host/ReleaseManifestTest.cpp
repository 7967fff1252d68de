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
