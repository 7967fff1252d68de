// Choosing, verifying and mapping photo packs from local files: everything
// that needs no download server.
#include <gtest/gtest.h>

#include <string>

#include "common/Text.h"
#include "common/UniqueHandle.h"
#include "setup/InstallerMessages.h"
#include "setup/download/PhotoPacks.h"
#include "tests/download/TestPacks.h"
#include "tests/support/TestSupport.h"

using namespace vantrel;
using vantreltest::ErrorOf;
using vantreltest::Pack;
using vantreltest::PackBytes;
using vantreltest::TempFolder;

namespace {

std::wstring Name(std::uint32_t id) {
    return std::wstring(Pack(id).fileName);
}

void WritePack(const std::wstring& path, std::uint32_t id) {
    vantreltest::WriteBytes(path, PackBytes(id));
}

std::string Damaged(std::uint32_t id) {
    std::string bytes = PackBytes(id);
    bytes[bytes.size() / 2] ^= 0x01;
    return bytes;
}

std::string MappedBytes(const PhotoPackMapping& pack) {
    return std::string(reinterpret_cast<const char*>(pack.mapped.Data()), pack.size);
}

class PhotoPackSourcesTest : public ::testing::Test {
  protected:
    const PhotoPackMapping& Map(std::uint32_t id) {
        return MapPhotoPack(vantreltest::PackTable(), id, sources, mappings);
    }

    PhotoPackSources sources;
    PhotoPackMappings mappings;
    TempFolder folder;
    std::wstring target = folder / L"target";
    std::wstring local = folder / L"local";
    std::wstring cache = folder / L"cache";
};

}  // namespace

TEST(PhotoPackText, ProgressDropsRemaindersOfWholeMebibytes) {
    const PhotoPackEntry pack376{376, L"vantrel-photo-260.dll", 295134208, ""};
    EXPECT_EQ(PhotoPackProgressText(pack376, 150000000),
              L"Downloading photo pack 4 / 6: 143 / 281 MB. Original 8K quality retained.");
    EXPECT_EQ(PhotoPackProgressText(pack376, 1048575),
              L"Downloading photo pack 4 / 6: 0 / 281 MB. Original 8K quality retained.");
    const PhotoPackEntry pack378{378, L"vantrel-photo-280.dll", 24556544, ""};
    EXPECT_EQ(PhotoPackProgressText(pack378, 24556544),
              L"Downloading photo pack 6 / 6: 23 / 23 MB. Original 8K quality retained.");
    const PhotoPackEntry pack373{373, L"vantrel-photo-230.dll", 363750912, ""};
    EXPECT_EQ(
        PhotoPackPreparingText(pack373),
        L"Preparing full-quality photo pack 1 / 6. Internet is needed only for installation.");
}

TEST(VerifyPhotoPackFile, AcceptsOnlyTheExactRegularFile) {
    TempFolder folder;
    const std::uint32_t id = 373;
    WritePack(folder / L"right", id);
    vantreltest::WriteBytes(folder / L"damaged", Damaged(id));
    vantreltest::WriteBytes(folder / L"short", PackBytes(id).substr(1));
    vantreltest::WriteBytes(folder / L"long", PackBytes(id) + "x");
    CreateDirectoryW((folder / L"folder").c_str(), nullptr);

    EXPECT_TRUE(VerifyPhotoPackFile(folder / L"right", Pack(id)));
    EXPECT_FALSE(VerifyPhotoPackFile(folder / L"right", Pack(374)))
        << "another pack's size and digest";
    for (const wchar_t* name : {L"damaged", L"short", L"long", L"folder", L"missing"})
        EXPECT_FALSE(VerifyPhotoPackFile(folder / name, Pack(id))) << WideToUtf8(name);
}

TEST(OpenPhotoPack, MapsTheVerifiedBytesAndKeepsTheFileFromChanging) {
    TempFolder folder;
    const std::uint32_t id = 376;
    const std::wstring path = folder / Name(id);
    WritePack(path, id);
    {
        PhotoPackMapping pack = OpenPhotoPack(path, Pack(id));
        ASSERT_EQ(pack.size, PackBytes(id).size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(pack.mapped.Data()), pack.size),
                  PackBytes(id));
        const std::wstring probe = vantreltest::ProgramFolder() + L"\\file-probe.exe";
        EXPECT_EQ(vantreltest::RunProcess(probe + L" write \"" + path + L"\""),
                  ERROR_SHARING_VIOLATION);
        EXPECT_EQ(vantreltest::RunProcess(probe + L" rename \"" + path + L"\" \"" +
                                          (folder / L"moved") + L"\""),
                  ERROR_SHARING_VIOLATION);
    }
    // Closing the mapping releases the file.
    const std::wstring probe = vantreltest::ProgramFolder() + L"\\file-probe.exe";
    EXPECT_EQ(vantreltest::RunProcess(probe + L" write \"" + path + L"\""), 0u);
}

TEST(OpenPhotoPack, RefusesWhatIsNotTheSignedPack) {
    TempFolder folder;
    const std::uint32_t id = 378;
    vantreltest::WriteBytes(folder / L"damaged", Damaged(id));
    vantreltest::WriteBytes(folder / L"short", PackBytes(id).substr(0, 1000));
    CreateDirectoryW((folder / L"folder").c_str(), nullptr);
    struct Case {
        const wchar_t* name;
        const char* expected;
    } cases[] = {
        {L"missing", "Cannot open a regular full-quality photo pack."},
        {L"folder", "Cannot open a regular full-quality photo pack."},
        {L"damaged", "Photo pack does not match the signed release."},
        {L"short", "Photo pack does not match the signed release."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf([&] { OpenPhotoPack(folder / c.name, Pack(id)); }), c.expected)
            << WideToUtf8(c.name);
}

TEST_F(PhotoPackSourcesTest, UnknownIdentifierIsRefused) {
    EXPECT_EQ(ErrorOf([&] { Map(372); }), "Unknown photo pack identifier.");
    EXPECT_EQ(ErrorOf([&] { Map(379); }), "Unknown photo pack identifier.");
}

TEST_F(PhotoPackSourcesTest, ElevatedPathsIntoTheTargetAreMarkedInPlace) {
    CreateDirectoryW(target.c_str(), nullptr);
    for (std::uint32_t id : {373u, 374u}) {
        WritePack(target + L"\\" + Name(id), id);
        sources.elevatedPhotoPackPaths[id] = target + L"\\" + Name(id);
    }
    sources.targetFolder = target;
    for (std::uint32_t id : {373u, 374u}) {
        EXPECT_EQ(MappedBytes(Map(id)), PackBytes(id));
        EXPECT_EQ(sources.chosenPhotoPackPaths.at(id), target + L"\\" + Name(id));
    }
    EXPECT_EQ(sources.photoPacksInPlace, (std::set<std::uint32_t>{373, 374}));
}

TEST_F(PhotoPackSourcesTest, ElevatedPathElsewhereIsUsedButNotInPlace) {
    const std::uint32_t id = 375;
    CreateDirectoryW(target.c_str(), nullptr);
    CreateDirectoryW(cache.c_str(), nullptr);
    // An equal copy in the target is still another file: writing the target
    // would not overwrite the file being read.
    WritePack(target + L"\\" + Name(id), id);
    WritePack(cache + L"\\" + Name(id), id);
    sources.targetFolder = target + L"\\";
    sources.elevatedPhotoPackPaths[id] = cache + L"\\" + Name(id);

    EXPECT_EQ(MappedBytes(Map(id)), PackBytes(id));
    EXPECT_EQ(sources.chosenPhotoPackPaths.at(id), cache + L"\\" + Name(id));
    EXPECT_TRUE(sources.photoPacksInPlace.empty());
}

TEST_F(PhotoPackSourcesTest, DamagedElevatedPathFailsEvenWithAGoodTargetCopy) {
    const std::uint32_t id = 376;
    CreateDirectoryW(target.c_str(), nullptr);
    WritePack(target + L"\\" + Name(id), id);
    vantreltest::WriteBytes(folder / L"handed-over", Damaged(id));
    sources.targetFolder = target;
    sources.elevatedPhotoPackPaths[id] = folder / L"handed-over";

    EXPECT_EQ(ErrorOf([&] { Map(id); }), "Elevated photo pack is missing or damaged.");
    sources.elevatedPhotoPackPaths[id] = folder / L"not-there";
    EXPECT_EQ(ErrorOf([&] { Map(id); }), "Elevated photo pack is missing or damaged.");
    EXPECT_TRUE(sources.chosenPhotoPackPaths.empty());
}

TEST_F(PhotoPackSourcesTest, LocalFolderIsTheOnlySourceOnceGiven) {
    const std::uint32_t present = 377, missing = 378, damaged = 373;
    CreateDirectoryW(local.c_str(), nullptr);
    CreateDirectoryW(target.c_str(), nullptr);
    CreateDirectoryW(cache.c_str(), nullptr);
    WritePack(local + L"\\" + Name(present), present);
    vantreltest::WriteBytes(local + L"\\" + Name(damaged), Damaged(damaged));
    // Good copies elsewhere must not stand in for the user's folder.
    for (std::uint32_t id : {missing, damaged}) {
        WritePack(cache + L"\\" + std::wstring(Utf8ToWide(Pack(id).expectedDigest, kInstallerText)),
                  id);
        WritePack(target + L"\\" + Name(id), id);
    }
    sources.localPhotoPackFolder = local;
    sources.cacheFolder = cache;
    sources.targetFolder = target;

    EXPECT_EQ(MappedBytes(Map(present)), PackBytes(present));
    EXPECT_EQ(sources.chosenPhotoPackPaths.at(present), local + L"\\" + Name(present));
    for (std::uint32_t id : {missing, damaged})
        EXPECT_EQ(ErrorOf([&] { Map(id); }),
                  "The supplied offline photo pack is missing or damaged.");
    EXPECT_EQ(sources.chosenPhotoPackPaths.size(), 1u);
    EXPECT_TRUE(sources.photoPacksInPlace.empty());
}

TEST_F(PhotoPackSourcesTest, VerifiedTargetCopyIsUsedInPlace) {
    const std::uint32_t id = 374;
    CreateDirectoryW(target.c_str(), nullptr);
    WritePack(target + L"\\" + Name(id), id);
    sources.targetFolder = target;
    sources.cacheFolder = L"relative\\cache";  // would fail if the cache were consulted

    EXPECT_EQ(MappedBytes(Map(id)), PackBytes(id));
    EXPECT_EQ(sources.chosenPhotoPackPaths.at(id), target + L"\\" + Name(id));
    EXPECT_EQ(sources.photoPacksInPlace, std::set<std::uint32_t>{id});
}

TEST_F(PhotoPackSourcesTest, PackIsResolvedOnceAndStaysMapped) {
    const std::uint32_t id = 378;
    CreateDirectoryW(local.c_str(), nullptr);
    WritePack(local + L"\\" + Name(id), id);
    sources.localPhotoPackFolder = local;

    const PhotoPackMapping& first = Map(id);
    const void* const firstView = first.mapped.Data();
    // Later requests neither look at the sources nor touch the file again.
    sources.localPhotoPackFolder = folder / L"elsewhere";
    const PhotoPackMapping& second = Map(id);
    EXPECT_EQ(second.mapped.Data(), firstView);
    EXPECT_EQ(second.size, first.size);
    EXPECT_EQ(MappedBytes(second), PackBytes(id));
}
