// The update publisher on small release folders made by the suite, signed
// with a key of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/ReleaseManifest.h"
#include "tools/publish/Publish.h"
#include "tools/common/HostFiles.h"
#include "tools/sign/SigningKey.h"
#include "updater/rules/PatchIndex.h"
#include "updater/rules/UpdateManifest.h"
#include "updater/engine/Vcdiff.h"

using namespace vantreltools;
namespace fs = std::filesystem;

namespace {

const char kEdition[] = "server-id";

using Files = std::map<std::string, std::string>;

// Every file of a small release by name; the programs, libraries and the
// offline asset list go into its release manifest.
Files ReleaseFiles(const std::string& version) {
    return {
        {"Vantrel Tessivo.exe", "MZ main program " + version},
        {"Vantrel Updater.exe", "MZ updater"},
        {"VantrelUninstall.exe", "MZ uninstaller"},
        {"MOCKUP-RENDERER-NOTICES.txt", "notices\n"},
        {"offline-assets.sha256", "digests\r\n"},
        {"ggml.dll", "MZ ggml"},
        {"vantrel-vision.gguf", std::string(70000, 'g')},
        {"size-chart.csv", "size\r\nM\r\n"},
    };
}

std::vector<std::string> ListedNames(const Files& files) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files)
        if (name != "VantrelUninstall.exe" && vantrel::IsProtectedFileType(name))
            names.push_back(name);
    return names;
}

std::set<std::string> Entries(const fs::path& folder) {
    std::set<std::string> names;
    if (fs::exists(folder))
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
    return names;
}

class Publisher : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("vantrel-publish-test-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        key_ = root_ / "release-private.pem";
        signingKey_.SavePem(key_);
        out_ = root_ / "tree";
    }
    void TearDown() override { fs::remove_all(root_); }

    // Writes the files and a release manifest of the listed ones, signed.
    fs::path MakeRelease(const std::string& version, const Files& files,
                         const std::string& edition = kEdition) {
        const fs::path folder = root_ / version;
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::vector<std::pair<std::string, std::string>> entries;
        for (const auto& [name, bytes] : files)
            WriteFileBytes(folder / name, bytes);
        for (const std::string& name : ListedNames(files))
            entries.emplace_back(Sha256HexOf(files.at(name)), name);
        const std::string manifest = vantrel::BuildReleaseManifest(version, edition, entries);
        WriteFileBytes(folder / vantrel::kReleaseManifestName.narrow, manifest);
        WriteFileBytes(folder / vantrel::kReleaseSignatureName.narrow,
                       signingKey_.SignHex(manifest));
        return folder;
    }
    PublishResult Run(const fs::path& release, const std::string& minimum = "7.80") {
        return Publish({key_, minimum, out_, release, kEdition});
    }
    std::string RefusalOf(const fs::path& release, const std::string& minimum = "7.80") {
        try {
            Run(release, minimum);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "";
    }
    vantrel::UpdateManifest Tree() {
        const std::string publicKey = signingKey_.PublicKeyHex();
        return vantrel::ParseUpdateManifest(
            ReadFileBytes(out_ / kEdition / "latest.dat"),
            ReadFileBytes(out_ / kEdition / "latest.sig"),
            [&](std::string_view text, std::string_view signature) {
                return VerifyHex(publicKey, text, signature);
            },
            kEdition);
    }

    PrivateKey signingKey_ = PrivateKey::Generate();
    fs::path root_, key_, out_;
};

}  // namespace

TEST_F(Publisher, MakesATreeThatClientsAccept) {
    const Files files = ReleaseFiles("7.80");
    const PublishResult result = Run(MakeRelease("7.80", files), "7.79");
    EXPECT_EQ(result.version, "7.80");
    EXPECT_EQ(result.leftOut, std::vector<std::string>{"size-chart.csv"});

    const vantrel::UpdateManifest manifest = Tree();
    EXPECT_EQ(manifest.version, "7.80");
    EXPECT_EQ(manifest.minimum, "7.79");
    std::map<std::string, vantrel::UpdateFile> expected;
    for (const auto& [name, bytes] : files)
        if (name != "size-chart.csv")
            expected[name] = {Sha256HexOf(bytes), bytes.size()};
    for (const char* name :
         {vantrel::kReleaseManifestName.narrow, vantrel::kReleaseSignatureName.narrow}) {
        const std::string bytes = ReadFileBytes(root_ / "7.80" / name);
        expected[name] = {Sha256HexOf(bytes), bytes.size()};
    }
    EXPECT_EQ(manifest.files, expected);
    EXPECT_EQ(result.files, expected.size());
    EXPECT_EQ(result.newObjects, expected.size());

    std::set<std::string> digests;
    for (const auto& [name, file] : expected)
        digests.insert(file.digest);
    EXPECT_EQ(Entries(out_ / "objects"), digests);
    for (const std::string& object : Entries(out_ / "objects"))
        EXPECT_EQ(Sha256HexOfFile(out_ / "objects" / object), object);
    EXPECT_EQ(Entries(out_ / kEdition), (std::set<std::string>{"latest.dat", "latest.sig"}));
}

TEST_F(Publisher, ALaterReleaseAddsOnlyItsChangedObjects) {
    Run(MakeRelease("7.80", ReleaseFiles("7.80")));
    const std::set<std::string> before = Entries(out_ / "objects");
    std::map<std::string, fs::file_time_type> written;
    for (const std::string& object : before)
        written[object] = fs::last_write_time(out_ / "objects" / object);

    Files next = ReleaseFiles("7.81");
    next["ggml.dll"] = "MZ GGML";
    next["sample-team-roster.csv"] = "name,number\r\n";
    const PublishResult result = Run(MakeRelease("7.81", next));
    EXPECT_EQ(Tree().version, "7.81");

    std::set<std::string> changed;
    for (const char* name : {"Vantrel Tessivo.exe", "ggml.dll", "sample-team-roster.csv",
                             "vantrel-release.dat", "vantrel-release.sig"})
        changed.insert(Sha256HexOfFile(root_ / "7.81" / name));
    std::set<std::string> after = Entries(out_ / "objects");
    for (const std::string& object : before) {
        EXPECT_EQ(after.erase(object), 1u) << "an object of 7.80 went away";
        EXPECT_EQ(fs::last_write_time(out_ / "objects" / object), written[object]);
    }
    EXPECT_EQ(after, changed);
    EXPECT_EQ(result.newObjects, changed.size());
    // Publishing the same release again adds nothing.
    EXPECT_EQ(Run(root_ / "7.81").newObjects, 0u);
}

TEST_F(Publisher, AFolderAClientWouldRefuseIsRefusedAndNothingIsWritten) {
    struct Case {
        std::string title;
        std::function<fs::path()> release;
        std::string expected;
        std::string minimum = "7.80";
    };
    const auto with = [this](const std::function<void(Files&)>& edit) {
        return [this, edit] {
            Files files = ReleaseFiles("7.80");
            edit(files);
            return MakeRelease("7.80", files);
        };
    };
    const auto after = [this](const std::function<void(const fs::path&)>& edit) {
        return [this, edit] {
            const fs::path folder = MakeRelease("7.80", ReleaseFiles("7.80"));
            edit(folder);
            return folder;
        };
    };
    const auto sparse = [](const fs::path& file, std::uintmax_t size) {
        WriteFileBytes(file, "");
        fs::resize_file(file, size);
    };
    const std::vector<Case> cases = {
        {"an empty file", with([](Files& f) { f["empty.onnx"] = ""; }),
         "empty.onnx holds 0 bytes; an update file holds 1 to 2,147,483,648."},
        {"a file of 2 GiB and a byte",
         after([&](const fs::path& r) { sparse(r / "big.gguf", 2147483649ULL); }),
         "big.gguf holds 2147483649 bytes; an update file holds 1 to 2,147,483,648."},
        {"101 update files", with([](Files& f) {
             // With the release manifest pair, one more than the files here.
             for (int i = 0; f.size() < 100; ++i)
                 f["model-" + std::to_string(i) + ".onnx"] = "m";
         }),
         "The release has 101 update files; an update lists at most 100."},
        {"a required file missing", with([](Files& f) { f.erase("MOCKUP-RENDERER-NOTICES.txt"); }),
         "MOCKUP-RENDERER-NOTICES.txt is required in every update but missing from the release "
         "folder."},
        {"no release manifest",
         after([](const fs::path& r) { fs::remove(r / "vantrel-release.sig"); }),
         "The release folder has no signed release manifest (vantrel-release.dat and "
         "vantrel-release.sig)."},
        {"a release manifest signed with another key", after([](const fs::path& r) {
             WriteFileBytes(
                 r / "vantrel-release.sig",
                 PrivateKey::Generate().SignHex(ReadFileBytes(r / "vantrel-release.dat")));
         }),
         "vantrel-release.sig is not this key's signature of vantrel-release.dat."},
        {"a listed file of another release",
         after([](const fs::path& r) { WriteFileBytes(r / "ggml.dll", "MZ ggml of 7.81"); }),
         "ggml.dll differs from its entry in vantrel-release.dat: the manifest belongs to other "
         "files."},
        {"a listed file missing", after([](const fs::path& r) { fs::remove(r / "ggml.dll"); }),
         "ggml.dll is listed in vantrel-release.dat but missing from the folder."},
        {"a release of another edition",
         [this] { return MakeRelease("7.80", ReleaseFiles("7.80"), "customer"); },
         "vantrel-release.dat is not a release of edition server-id."},
        {"a library the release manifest does not list",
         after([](const fs::path& r) { WriteFileBytes(r / "Extra.DLL", "MZ"); }),
         "Extra.DLL is a library that vantrel-release.dat does not list."},
        {"a minimum above the release", with([](Files&) {}),
         "The minimum version 7.81 is above the release version 7.80.", "7.81"},
        {"a minimum that is no version", with([](Files&) {}),
         "The minimum version 7 is not a valid update version.", "7"},
    };
    for (const Case& each : cases) {
        const fs::path release = each.release();
        EXPECT_EQ(RefusalOf(release, each.minimum), each.expected) << each.title;
        EXPECT_FALSE(fs::exists(out_)) << each.title;
    }
}

TEST_F(Publisher, MoreThanFourGiBInAllIsRefused) {
    // Two sparse models of 2 GiB each beside the small files: nothing of
    // them is read before the refusal.
    const fs::path release = MakeRelease("7.80", ReleaseFiles("7.80"));
    std::uintmax_t total = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(release))
        if (entry.path().filename() != "size-chart.csv")
            total += entry.file_size();
    for (const char* name : {"a.gguf", "b.gguf"}) {
        WriteFileBytes(release / name, "");
        fs::resize_file(release / name, 2147483648ULL);
        total += 2147483648ULL;
    }
    EXPECT_EQ(RefusalOf(release), "The update files total " + std::to_string(total) +
                                      " bytes; an update carries at most 4,294,967,296.");
    EXPECT_FALSE(fs::exists(out_));
}

TEST_F(Publisher, NamesThatDifferOnlyInCaseAreRefused) {
    // Only a case-sensitive file system holds both.
    const fs::path release = MakeRelease("7.80", ReleaseFiles("7.80"));
    WriteFileBytes(release / "Vantrel-Vision.gguf", "a");
    WriteFileBytes(release / "VANTREL-VISION.gguf", "b");
    EXPECT_EQ(RefusalOf(release),
              "VANTREL-VISION.gguf and Vantrel-Vision.gguf differ only in letter case; an update "
              "names each file once.");
    EXPECT_FALSE(fs::exists(out_));
}

TEST_F(Publisher, ARefusalLeavesAnExistingTreeAsItWas) {
    Run(MakeRelease("7.80", ReleaseFiles("7.80")));
    const std::string manifest = ReadFileBytes(out_ / kEdition / "latest.dat");
    const std::set<std::string> objects = Entries(out_ / "objects");
    Files next = ReleaseFiles("7.81");
    next.erase("Vantrel Updater.exe");
    EXPECT_EQ(RefusalOf(MakeRelease("7.81", next)),
              "Vantrel Updater.exe is required in every update but missing from the release "
              "folder.");
    EXPECT_EQ(ReadFileBytes(out_ / kEdition / "latest.dat"), manifest);
    EXPECT_EQ(Entries(out_ / "objects"), objects);
}

namespace {

std::string PseudoRandomBytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<char>(seed >> 16);
    }
    return bytes;
}

}  // namespace

TEST_F(Publisher, PatchesAgainstEarlierReleasesAreListedInASignedIndex) {
    Files older = ReleaseFiles("7.79");
    older["vantrel-vision.gguf"] = PseudoRandomBytes(200000, 1);
    Files previous = ReleaseFiles("7.80");
    previous["vantrel-vision.gguf"] = PseudoRandomBytes(200000, 2);
    Files next = ReleaseFiles("7.81");
    next["vantrel-vision.gguf"] = previous["vantrel-vision.gguf"];
    for (std::size_t at = 1000; at < 200000; at += 20011)
        next["vantrel-vision.gguf"][at] ^= 0x40;
    const fs::path olderFolder = MakeRelease("7.79", older);
    const fs::path previousFolder = MakeRelease("7.80", previous);
    const fs::path nextFolder = MakeRelease("7.81", next);

    PublishRequest request{key_, "7.80", out_, nextFolder, kEdition, {previousFolder, olderFolder}};
    const PublishResult result = Publish(request);

    const std::string text = ReadFileBytes(out_ / kEdition / "deltas.dat");
    const std::vector<vantrel::PatchEntry> entries = vantrel::ParsePatchIndex(
        text, ReadFileBytes(out_ / kEdition / "deltas.sig"),
        [&](std::string_view message, std::string_view signature) {
            return VerifyHex(signingKey_.PublicKeyHex(), message, signature);
        });
    // The model changed a little from 7.80 and wholly from 7.79: only the
    // first patch is smaller than half of the file. The main program's change
    // is too small a file for any patch to be worth it. (The release
    // manifest, a text of some hundred bytes, gets its patches too.)
    std::vector<vantrel::PatchEntry> model;
    std::uint64_t patchBytes = 0;
    for (const vantrel::PatchEntry& entry : entries) {
        if (entry.target == Sha256HexOf(next["vantrel-vision.gguf"]))
            model.push_back(entry);
        EXPECT_NE(entry.target, Sha256HexOf(next["Vantrel Tessivo.exe"]));
        patchBytes += entry.size;
    }
    ASSERT_EQ(model.size(), 1u) << text;
    const vantrel::PatchEntry& entry = model[0];
    EXPECT_EQ(entry.source, Sha256HexOf(previous["vantrel-vision.gguf"]));
    EXPECT_EQ(entry.sourceSize, previous["vantrel-vision.gguf"].size());
    EXPECT_EQ(result.patches, entries.size());
    // The result names each patch's file and folder, as the tool prints them.
    ASSERT_EQ(result.patchList.size(), entries.size());
    for (const PublishedPatch& published : result.patchList) {
        const auto listed = std::find_if(entries.begin(), entries.end(), [&](const auto& each) {
            return each.patch == published.object;
        });
        ASSERT_NE(listed, entries.end()) << published.name;
        EXPECT_TRUE(published.from == previousFolder || published.from == olderFolder);
        EXPECT_EQ(listed->source, Sha256HexOfFile(published.from / published.name));
        EXPECT_EQ(listed->target, Sha256HexOfFile(nextFolder / published.name));
    }
    EXPECT_EQ(result.patchBytes, patchBytes);

    const fs::path object = out_ / "objects" / entry.patch;
    ASSERT_TRUE(fs::exists(object));
    EXPECT_EQ(fs::file_size(object), entry.size);
    EXPECT_LT(entry.size * 2, 200000u);
    EXPECT_EQ(Sha256HexOfFile(object), entry.patch);
    // The updater's decoder rebuilds the file from it; no temporary is left.
    const std::string source = previous["vantrel-vision.gguf"];
    const std::string patch = ReadFileBytes(object);
    std::string rebuilt;
    vantrel::ApplyVcdiff(
        {reinterpret_cast<const std::uint8_t*>(source.data()), source.size()},
        {reinterpret_cast<const std::uint8_t*>(patch.data()), patch.size()}, 200000,
        [&](std::span<const std::uint8_t> bytes) { rebuilt.append(bytes.begin(), bytes.end()); },
        {});
    EXPECT_EQ(rebuilt, next["vantrel-vision.gguf"]);
    for (const std::string& name : Entries(out_ / "objects"))
        EXPECT_TRUE(vantrel::IsSha256Hex(name)) << name;
    EXPECT_EQ(Entries(out_ / kEdition),
              (std::set<std::string>{"latest.dat", "latest.sig", "deltas.dat", "deltas.sig"}));
    EXPECT_EQ(Tree().version, "7.81");
}
