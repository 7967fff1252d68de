// Update manifests with the edge cases of every parsing step, each with the
// sentence the parser must answer. The native suite signs them with a key of
// its own; the Windows suite signs them with the build's release key and
// parses them through CNG.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace updatetest {

// Builds a table of manifest texts, each paired with the text its signature covers and the
// sentence the parser must give back. A four-line header and a list of file entries are joined as
// plain text, and the cases bend them so that one check decides the outcome. Nothing here signs or
// parses: the caller signs signedText, appends a line feed to the signature where the flag asks
// for it, and hands text to the parser.
struct ManifestCase {
    std::string title;
    std::string text;                // what the parser receives
    std::string signedText;          // what the signature was made over
    bool signatureLineFeed = false;  // a line end after the 128 characters
    std::string expected;            // the sentence; empty when accepted
};

// One file line of a manifest. The size is text too, so that a case can carry "-1", "1e3" or a 1
// behind eleven zeros.
struct Entry {
    std::string digest;
    std::string size;
    std::string name;
};

// Has the form of a SHA-256 digest in hex but belongs to no content, which is enough because no
// file is read here.
inline std::string DigestOf(char c) {
    return std::string(64, c);
}

// The six files every update must carry, in a plausible form.
inline std::vector<Entry> RequiredEntries() {
    return {
        {DigestOf('1'), "70144", "Vantrel Tessivo.exe"},
        {DigestOf('2'), "64000", "Vantrel Updater.exe"},
        {DigestOf('3'), "3400", "vantrel-release.dat"},
        {DigestOf('4'), "128", "vantrel-release.sig"},
        {DigestOf('5'), "52", "MOCKUP-RENDERER-NOTICES.txt"},
        {DigestOf('6'), "312", "offline-assets.sha256"},
    };
}

// Values go in unchecked, so a case can pass an empty version or one with a trailing space. The
// closing line feed lets entry lines follow directly.
inline std::string Header(std::string_view version, std::string_view minimum,
                          std::string_view edition) {
    return "VANTREL-UPDATE-1\nversion=" + std::string(version) +
           "\nminimum=" + std::string(minimum) + "\nedition=" + std::string(edition) + "\n";
}

inline std::string Lines(const std::vector<Entry>& entries) {
    std::string lines;
    for (const Entry& entry : entries)
        lines += entry.digest + " " + entry.size + " " + entry.name + "\n";
    return lines;
}

inline std::vector<Entry> With(std::vector<Entry> entries, const Entry& extra) {
    entries.push_back(extra);
    return entries;
}

inline std::vector<ManifestCase> UpdateManifestCases(std::string_view edition) {
    const std::string header = Header("7.81", "7.80", edition);
    const std::string base = header + Lines(RequiredEntries());
    const std::string kSignature = "Update signature is invalid. No software files were changed.";
    const std::string kUnsafe = "Unsafe update file entry.";
    const std::string kSize = "Invalid update file size.";
    const std::string kEntry = "Invalid update file entry.";
    const std::string kVersion = "Invalid update version.";
    const std::string kRange = "Invalid update version range.";
    const std::string kEdition = "This package belongs to a different Vantrel edition.";
    const std::string kDuplicate = "Duplicate update files.";
    const std::string kIncomplete = "Incomplete signed update package.";

    std::vector<ManifestCase> cases;
    // Adds a case whose signature covers exactly the text the parser receives, so a refusal never
    // comes from a mismatch. Cases that need one, or a line end after the signature, fill the
    // struct directly.
    auto add = [&](std::string title, std::string text, std::string expected) {
        cases.push_back({std::move(title), text, text, false, std::move(expected)});
    };
    auto withEntry = [&](const Entry& extra) {
        return header + Lines(With(RequiredEntries(), extra));
    };
    auto withName = [&](std::string name) { return withEntry({DigestOf('a'), "10", name}); };
    auto withSize = [&](std::string size) {
        return withEntry({DigestOf('a'), std::move(size), "model.gguf"});
    };
    auto withVersions = [&](std::string_view version, std::string_view minimum) {
        return Header(version, minimum, edition) + Lines(RequiredEntries());
    };

    // The signature step: nothing else is looked at before it passes.
    add("a complete manifest", base, "");
    add("the last line without its line feed", base.substr(0, base.size() - 1), "");
    cases.push_back(
        {"a signature file with a line end (129 characters)", base, base, true, kSignature});
    {
        // Both changes below keep the length, so the size check cannot catch them. The signed text
        // stays base, which leaves the signature as the one thing that no longer fits.
        std::string changed = base;
        changed.back() = ' ';
        cases.push_back(
            {"the final line feed changed after signing", changed, base, false, kSignature});
        std::string middle = base;
        middle[base.size() / 2] ^= 1;
        cases.push_back({"a middle byte changed after signing", middle, base, false, kSignature});
    }
    add("an empty manifest", "", kSignature);
    // The padding ends one byte past 64 KiB (65,536). It is signed as well, so the length alone
    // brings the refusal, in the same sentence as a bad signature.
    add("a manifest of 65,537 bytes", base + std::string(65537 - base.size(), '#'), kSignature);
    // Exactly 64 KiB passes the size check and fails later, on its last line.
    add("a manifest of 65,536 bytes", base + std::string(65536 - base.size(), '#'), kEntry);

    // Header lines.
    {
        std::string crlf;
        for (char c : base)
            crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        add("CR LF line ends", crlf, "Unsupported update manifest.");
    }
    // The first line has 16 characters, so substr(16) goes on from its line feed and only the
    // final digit differs.
    add("another format", "VANTREL-UPDATE-2" + base.substr(16), "Unsupported update manifest.");
    add("only the first line", "VANTREL-UPDATE-1\n", "Missing update version.");
    add("a misspelt version line", "VANTREL-UPDATE-1\nVersion=7.81\nminimum=7.80\n",
        "Missing update version.");
    add("no minimum line", "VANTREL-UPDATE-1\nversion=7.81\n", "Missing minimum software version.");
    add("version equal to minimum", withVersions("7.80", "7.80"), "");
    // Missing parts count as 0 and leading zeros are ignored: 7 meets 7, 80 meets 80, and the two
    // extra zeros meet nothing.
    add("version with four parts equal to minimum", withVersions("7.80.0.0", "07.080"), "");
    add("version below minimum", withVersions("7.80", "7.81"), kRange);
    // Parts are compared as whole numbers, 9 against 80, and not as decimal fractions, where 7.9
    // would be the greater.
    add("7.9 is below 7.80", withVersions("7.9", "7.80"), kRange);
    add("a version line with a trailing space", withVersions("7.80 ", "7.80"), kVersion);
    add("a minimum of one part", withVersions("7.80", "7"), kVersion);
    add("an empty version", withVersions("", "7.80"), kVersion);
    // The first file entry now stands on the fourth line and is judged as the edition line, so the
    // answer names the edition and not an entry.
    add("no edition line",
        "VANTREL-UPDATE-1\nversion=7.81\nminimum=7.80\n" + Lines(RequiredEntries()), kEdition);
    add("only three header lines", "VANTREL-UPDATE-1\nversion=7.81\nminimum=7.80\n", kEdition);
    add("another edition", Header("7.81", "7.80", "customer") + Lines(RequiredEntries()), kEdition);
    add("the edition with a trailing space",
        Header("7.81", "7.80", std::string(edition) + " ") + Lines(RequiredEntries()), kEdition);
    add("only the four header lines", header, kIncomplete);

    // File entries: tokens and whitespace.
    add("an entry without its size", header + DigestOf('a') + "\n" + Lines(RequiredEntries()),
        kEntry);
    add("a blank line among the entries", header + "\n" + Lines(RequiredEntries()), kEntry);
    // One line feed closes the last entry; a second one makes an empty line, which is refused like
    // an entry without its fields.
    add("a blank line after the last entry", base + "\n", kEntry);
    add("whitespace before the digest and tabs before the size",
        header + Lines(RequiredEntries()) + " \t" + DigestOf('a') + "\t \t10 model.gguf\n", "");
    add("several spaces before the name",
        header + Lines(RequiredEntries()) + DigestOf('a') + " 10    model.gguf\n", "");
    add("a tab between size and name",
        header + Lines(RequiredEntries()) + DigestOf('a') + " 10\tmodel.gguf\n", kUnsafe);
    add("an upper-case digest", withEntry({std::string(64, 'A'), "10", "model.gguf"}), kUnsafe);
    add("a digest of 63 characters", withEntry({std::string(63, 'a'), "10", "model.gguf"}),
        kUnsafe);
    add("a digest of 65 characters", withEntry({std::string(65, 'a'), "10", "model.gguf"}),
        kUnsafe);
    add("a digest with a letter past f",
        withEntry({std::string(63, 'a') + "g", "10", "model.gguf"}), kUnsafe);

    // Sizes.
    add("size 0", withSize("0"), kSize);
    add("size 2,147,483,648", withSize("2147483648"), "");
    add("size 2,147,483,649", withSize("2147483649"), kSize);
    add("size 1 in eleven digits", withSize("00000000001"), "");
    // The number of digits is limited to eleven apart from the value, so even a 1 is refused here,
    // as malformed and not as a wrong size.
    add("size 1 in twelve digits", withSize("000000000001"), kUnsafe);
    // This does not fit in 32 bits. Cut down to them it would be 1,215,752,191, which is within
    // the limit, so the full value has to be compared.
    add("eleven nines", withSize("99999999999"), kSize);
    add("a negative size", withSize("-1"), kUnsafe);
    add("a size with a letter", withSize("1e3"), kUnsafe);

    // Names.
    for (const char* name :
         {"sample-shirts.csv", "model.gguf", "a..dll", "Vantrel Bitmap Index.exe"})
        add(std::string("the allowed name ") + name, withName(name), "");
    for (const char* name : {"shirts.csv", "model.GGUF", "model.bin", ".dll", "sub/x.dll", "x.dll.",
                             "C:x.dll", "notes.md", "other.exe"})
        add(std::string("the refused name ") + name, withName(name), kUnsafe);
    add("the updater named in lower case",
        header + Lines({{DigestOf('1'), "1", "Vantrel Tessivo.exe"},
                        {DigestOf('2'), "1", "vantrel updater.exe"}}),
        kUnsafe);
    // Both names pass on their own and clash only because duplicates are found without regard to
    // case.
    add("a.dll and A.dll",
        header + Lines(With(With(RequiredEntries(), {DigestOf('a'), "1", "a.dll"}),
                            {DigestOf('b'), "1", "A.dll"})),
        kDuplicate);
    add("one name twice", base + Lines({RequiredEntries()[0]}), kDuplicate);
    {
        std::vector<Entry> hundred = RequiredEntries();
        // The list starts with 6 entries, so this adds lib6.dll to lib99.dll. They share one
        // digest, which is allowed; only the names must differ.
        while (hundred.size() < 100)
            hundred.push_back(
                {DigestOf('c'), "1", "lib" + std::to_string(hundred.size()) + ".dll"});
        add("100 entries", header + Lines(hundred), "");
        // The name is new, so the count alone brings the refusal, in the same sentence as a
        // duplicate.
        hundred.push_back({DigestOf('c'), "1", "lib100.dll"});
        add("101 entries", header + Lines(hundred), kDuplicate);
    }

    // Totals: the six required files of one byte each and two large models.
    {
        std::vector<Entry> small = RequiredEntries();
        for (Entry& entry : small)
            entry.size = "1";
        // 6 + 2,147,483,648 + 2,147,483,642 = 4,294,967,296. Both models stay within the limit for
        // one file, so the total alone decides. A 32-bit sum would wrap to 0 here and to 1 in the
        // next case.
        const std::vector<Entry> fourGiB =
            With(With(small, {DigestOf('d'), "2147483648", "a.gguf"}),
                 {DigestOf('e'), "2147483642", "b.gguf"});
        add("a total of exactly 4 GiB", header + Lines(fourGiB), "");
        add("a total of 4 GiB and one byte",
            header + Lines(With(fourGiB, {DigestOf('f'), "1", "c.dll"})),
            "Update package is too large.");
    }

    // Required files, each left out in turn.
    for (std::size_t skip = 0; skip < RequiredEntries().size(); ++skip) {
        std::vector<Entry> entries = RequiredEntries();
        const std::string name = entries[skip].name;
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(skip));
        // x.dll takes the place of the missing file, so there are still six entries and the gap
        // can be found only by name.
        add("no " + name, header + Lines(With(entries, {DigestOf('a'), "1", "x.dll"})),
            kIncomplete);
    }
    return cases;
}

}  // namespace updatetest
