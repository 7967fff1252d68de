// This test program carries the payload exactly as the installer does: the
// resources are linked in and the setup archive is appended after linking.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/Error.h"
#include "common/Process.h"
#include "setup/download/PhotoPacks.h"
#include "setup/payload/Payload.h"
#include "setup/payload/PayloadVerification.h"
#include "setup/payload/SetupArchive.h"
#include "tests/support/ImportHook.h"
#include "tests/support/TestSupport.h"

using namespace vantrel;

namespace {

void Put64(std::string& bytes, std::size_t at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}
void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}
std::uint64_t Get64(const std::string& bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Damages the packed program in the middle of its stream so that any decoder
// must refuse it: the Huffman table that opens the chunk there is zeroed,
// which is no prefix code at all. Inverting bytes inside a chunk is not
// enough, because a Huffman stream falls back in step after the damage and
// may restore the right number of (wrong) bytes, which only the catalogue's
// digest then catches. `entry` is the packed entry's offset in `bytes`.
void DamageTheMiddleChunk(std::string& bytes, std::size_t entry, std::size_t entrySize) {
    // The entry's magic and size, then the buffer header; each chunk is its
    // packed size (4 bytes) and its packed bytes, which begin with the table.
    constexpr std::size_t kEntryHeader = 8, kBufferHeader = 24, kTableSize = 256;
    std::size_t chunk = entry + kEntryHeader + kBufferHeader;
    const std::size_t middle = entry + entrySize / 2;
    for (;;) {
        const std::size_t packed = static_cast<std::size_t>(Get64(bytes, chunk) & 0xFFFFFFFF);
        if (chunk + 4 + packed > middle)
            break;
        chunk += 4 + packed;
    }
    std::memset(bytes.data() + chunk + 4, 0, kTableSize);
}

std::string PayloadFile(const wchar_t* name) {
    return vantreltest::ReadBytes(vantreltest::PayloadFolder() + L"\\" + name);
}

// Opens a copy of this program, edited by the case, and unpacks its entry.
std::string OpenEdited(const std::function<void(std::string&)>& edit) {
    static const std::string original =
        vantreltest::ReadBytes(RunningProgramPath("cannot name the test program"));
    vantreltest::TempFolder folder;
    std::string bytes = original;
    edit(bytes);
    vantreltest::WriteBytes(folder / L"setup.exe", bytes);
    try {
        const SetupArchive archive = OpenSetupArchive(folder / L"setup.exe");
        const PackedEntryView entry = FindPackedEntry(archive, 301);
        const std::vector<std::uint8_t> program = UnpackApplication(entry.data, entry.size);
        return vantreltest::DigestOf(program.data(), program.size());
    } catch (const Error& error) {
        return error.what();
    }
}

// Stand-ins for the platform's Compression API, which Wine lacks: a
// decompressor that is created and closed, and refuses every stream.
int decompressorsClosed = 0;
vantreltest::ImportHook* procedureHook = nullptr;

BOOL WINAPI CreateDecompressor(DWORD, void*, HANDLE* decompressor) {
    *decompressor = reinterpret_cast<HANDLE>(1);
    return TRUE;
}

BOOL WINAPI RefuseToDecompress(HANDLE, const void*, SIZE_T, void*, SIZE_T, SIZE_T* written) {
    *written = 0;
    return FALSE;
}

BOOL WINAPI CloseDecompressor(HANDLE) {
    ++decompressorsClosed;
    return TRUE;
}

FARPROC WINAPI RefusingCompressionApi(HMODULE module, LPCSTR name) {
    const auto procedure = [](void* function) { return reinterpret_cast<FARPROC>(function); };
    if (IS_INTRESOURCE(name) && module == GetModuleHandleW(L"cabinet.dll")) {
        switch (reinterpret_cast<ULONG_PTR>(name)) {
            case 40:
                return procedure(reinterpret_cast<void*>(&CreateDecompressor));
            case 43:
                return procedure(reinterpret_cast<void*>(&RefuseToDecompress));
            case 45:
                return procedure(reinterpret_cast<void*>(&CloseDecompressor));
        }
    }
    return procedureHook->Original<decltype(&GetProcAddress)>()(module, name);
}

}  // namespace

TEST(SetupArchive, EveryCheckOnRealFiles) {
    const std::string mainDigest = FindPayloadEntry(301)->expectedDigest.data();
    // Offsets from the end: the index starts 56 bytes before it, the footer 24.
    auto atEnd = [](std::string& b, std::size_t back) { return b.size() - back; };
    struct Case {
        const char* title;
        std::function<void(std::string&)> edit;
        std::string expected;
    };
    const Case cases[] = {
        {"unchanged copy", [](std::string&) {}, mainDigest},
        {"one byte after the footer", [](std::string& b) { b.push_back('\0'); },
         "The setup archive footer is damaged."},
        {"index offset 57 bytes before the end",
         [&](std::string& b) { Put64(b, atEnd(b, 16), b.size() - 57); },
         "The setup archive footer is damaged."},
        {"index length 33", [&](std::string& b) { Put64(b, atEnd(b, 8), 33); },
         "The setup archive footer is damaged."},
        {"footer magic", [&](std::string& b) { b[atEnd(b, 24)] = 'X'; },
         "The setup archive footer is damaged."},
        {"index magic", [&](std::string& b) { b[atEnd(b, 56) + 7] = '1'; },
         "Invalid setup archive index."},
        {"entry count 2", [&](std::string& b) { Put32(b, atEnd(b, 48), 2); },
         "Invalid setup archive index."},
        {"entry identifier 302", [&](std::string& b) { Put32(b, atEnd(b, 44), 302); },
         "Invalid or overlapping setup archive entry."},
        {"entry size 8", [&](std::string& b) { Put64(b, atEnd(b, 32), 8); },
         "Invalid or overlapping setup archive entry."},
        {"entry below 65,536", [&](std::string& b) { Put64(b, atEnd(b, 40), 65535); },
         "Invalid or overlapping setup archive entry."},
        {"entry overlapping the index",
         [&](std::string& b) { Put64(b, atEnd(b, 32), Get64(b, atEnd(b, 32)) + 1); },
         "Invalid or overlapping setup archive entry."},
        {"entry ending one byte before the index",
         [&](std::string& b) { Put64(b, atEnd(b, 32), Get64(b, atEnd(b, 32)) - 1); },
         "Incomplete setup photo archive."},
        {"file smaller than 65,592 bytes", [](std::string& b) { b = b.substr(b.size() - 65591); },
         "The setup archive is incomplete."},
        {"empty file", [](std::string& b) { b.clear(); }, "Cannot open setup archive."},
        {"packed entry magic", [&](std::string& b) { b[Get64(b, atEnd(b, 40)) + 3] = '2'; },
         "Invalid packed application resource."},
        {"unpacked size below 64 KiB",
         [&](std::string& b) { Put32(b, Get64(b, atEnd(b, 40)) + 4, 65535); },
         "Invalid unpacked application size."},
        {"unpacked size one more than the stream restores",
         [&](std::string& b) {
             const std::size_t sizeAt = Get64(b, atEnd(b, 40)) + 4;
             Put32(b, sizeAt, static_cast<std::uint32_t>(Get64(b, sizeAt) & 0xFFFFFFFF) + 1);
         },
         "The packed application is incomplete or damaged."},
        {"damaged stream",
         [&](std::string& b) {
             DamageTheMiddleChunk(b, Get64(b, atEnd(b, 40)), Get64(b, atEnd(b, 32)));
         },
         "The packed application is incomplete or damaged."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OpenEdited(c.edit), c.expected) << c.title;
}

TEST(SetupArchive, MissingFileCannotBeOpened) {
    vantreltest::TempFolder folder;
    try {
        OpenSetupArchive(folder / L"absent.exe");
        ADD_FAILURE() << "opened a missing file";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Cannot open setup archive.");
    }
}

// The build's packer writes the stream header itself: should the platform's
// decompressor refuse it, the installer's own decoder restores the program.
TEST(SetupArchive, PlatformRefusalFallsBackToTheOwnDecoder) {
    const SetupArchive archive =
        OpenSetupArchive(RunningProgramPath("cannot name the test program"));
    const PackedEntryView entry = FindPackedEntry(archive, 301);
    std::string damaged(reinterpret_cast<const char*>(entry.data), entry.size);
    DamageTheMiddleChunk(damaged, 0, damaged.size());

    vantreltest::ImportHook hook(L"kernel32.dll", "GetProcAddress",
                                 reinterpret_cast<void*>(&RefusingCompressionApi));
    procedureHook = &hook;
    decompressorsClosed = 0;
    const std::vector<std::uint8_t> program = UnpackApplication(entry.data, entry.size);
    EXPECT_EQ(vantreltest::DigestOf(program.data(), program.size()),
              FindPayloadEntry(301)->expectedDigest);
    // Refused by both: the one sentence either would give.
    EXPECT_EQ(vantreltest::ErrorOf([&] {
                  UnpackApplication(reinterpret_cast<const std::uint8_t*>(damaged.data()),
                                    damaged.size());
              }),
              "The packed application is incomplete or damaged.");
    EXPECT_EQ(decompressorsClosed, 2);
    procedureHook = nullptr;
}

TEST(Payload, MainProgramIsUnpackedOnceAndMatchesTheCatalogue) {
    const PayloadView first = GetPayload(301);
    const PayloadView second = GetPayload(301);
    EXPECT_EQ(first.data, second.data);
    EXPECT_EQ(first.size, second.size);
    EXPECT_EQ(vantreltest::DigestOf(first.data, first.size), FindPayloadEntry(301)->expectedDigest);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.data), first.size),
              PayloadFile(L"Vantrel Tessivo.exe"));
}

TEST(Payload, ResourcesAreReturnedInPlaceWithTheirDigests) {
    for (const PayloadEntry& entry : PayloadCatalogue()) {
        if (IsPhotoPackId(entry.resourceId) || entry.resourceId == 301)
            continue;
        const PayloadView view = GetPayload(entry.resourceId);
        EXPECT_EQ(vantreltest::DigestOf(view.data, view.size), entry.expectedDigest)
            << entry.resourceId;
        EXPECT_EQ(GetPayload(entry.resourceId).data, view.data) << entry.resourceId;
    }
    const PayloadView manifest = GetPayload(364);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(manifest.data), manifest.size),
              PayloadFile(L"vantrel-release.dat"));
}

TEST(Payload, UnknownIdentifierIsMissing) {
    for (std::uint32_t id : {368u, 300u, 380u}) {
        try {
            GetPayload(id);
            ADD_FAILURE() << id;
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), "Setup payload is missing.") << id;
        }
    }
}

TEST(Catalogue, RowsAndLookups) {
    const auto catalogue = PayloadCatalogue();
    ASSERT_EQ(catalogue.size(), 76u);
    EXPECT_EQ(catalogue.front().fileName, L"Vantrel Tessivo.exe");
    EXPECT_EQ(catalogue[67].resourceId, 371u);
    EXPECT_EQ(catalogue.back().resourceId, 379u);
    std::set<std::uint32_t> ids;
    std::set<std::wstring_view> names;
    int kept = 0;
    for (const PayloadEntry& entry : catalogue) {
        ids.insert(entry.resourceId);
        names.insert(entry.fileName);
        kept += entry.keepExisting;
        EXPECT_EQ(entry.expectedDigest.size(), 64u);
    }
    EXPECT_EQ(ids.size(), 76u);
    EXPECT_EQ(names.size(), 76u);
    EXPECT_EQ(kept, 1);
    EXPECT_TRUE(FindPayloadEntry(302)->keepExisting);
    EXPECT_EQ(FindPayloadEntryByName("Vantrel Tessivo.exe"), &catalogue.front());
    EXPECT_EQ(FindPayloadEntryByName("vantrel tessivo.exe"), nullptr);
    EXPECT_EQ(FindPayloadEntry(368), nullptr);
}

TEST(Catalogue, PhotoPackTableAgreesWithTheCatalogue) {
    const auto packs = PhotoPackTable();
    ASSERT_EQ(packs.size(), 6u);
    for (std::size_t i = 0; i < packs.size(); ++i) {
        EXPECT_EQ(packs[i].resourceId, kFirstPhotoPackId + i);
        const PayloadEntry* row = FindPayloadEntry(packs[i].resourceId);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(packs[i].fileName, row->fileName);
        EXPECT_EQ(packs[i].expectedDigest, row->expectedDigest);
        EXPECT_EQ(packs[i].size, PayloadFile(std::wstring(row->fileName).c_str()).size());
    }
}

// The catalogue check and the signed-release check reuse the digest a pack's
// first check took, so that digest must stay true: the handle it was taken
// through shuts every writer out for as long as the pack is in use.
TEST(Payload, PackDigestsAreReusedOnlyWhileWritersAreShutOut) {
    vantreltest::TempFolder folder;
    for (const PhotoPackEntry& pack : PhotoPackTable())
        vantreltest::WriteBytes(folder / pack.fileName,
                                PayloadFile(std::wstring(pack.fileName).c_str()));
    ProcessPhotoPackSources().localPhotoPackFolder = folder.Path();
    const std::wstring probe = vantreltest::ProgramFolder() + L"\\file-probe.exe";
    const auto tryToWrite = [&](const PhotoPackEntry& pack) {
        return vantreltest::RunProcess(probe + L" write \"" + (folder / pack.fileName) + L"\"");
    };

    for (const PhotoPackEntry& pack : PhotoPackTable()) {
        const PayloadView view = GetPayload(pack.resourceId);
        ASSERT_NE(view.digest, nullptr);
        EXPECT_EQ(*view.digest, pack.expectedDigest);
        EXPECT_EQ(tryToWrite(pack), ERROR_SHARING_VIOLATION) << pack.resourceId;
    }
    EXPECT_NO_THROW(VerifyFullPayload());
    for (const PhotoPackEntry& pack : PhotoPackTable()) {
        EXPECT_EQ(tryToWrite(pack), ERROR_SHARING_VIOLATION) << pack.resourceId;
        const PayloadView view = GetPayload(pack.resourceId);
        EXPECT_EQ(vantreltest::DigestOf(view.data, view.size), pack.expectedDigest);
    }
    // Once the packs are let go, so is the file: the refusal was theirs.
    ResetPhotoPacks();
    EXPECT_EQ(tryToWrite(PhotoPackTable().front()), 0u);
}

// Packs are checked side by side ahead of their turn, yet chosen in catalogue
// order: a damaged pack fails in its own turn, after the packs before it and
// before any pack after it is chosen.
TEST(Payload, FullVerificationChoosesPacksInCatalogueOrder) {
    struct Case {
        std::uint32_t damaged;  // 0: none
        const char* expected;   // empty: verified
    } cases[] = {
        {0, ""},
        {376, "The supplied offline photo pack is missing or damaged."},
        {373, "The supplied offline photo pack is missing or damaged."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damaged);
        ResetPhotoPacks();
        vantreltest::TempFolder folder;
        for (const PhotoPackEntry& pack : PhotoPackTable()) {
            std::string bytes = PayloadFile(std::wstring(pack.fileName).c_str());
            if (pack.resourceId == c.damaged)
                bytes[bytes.size() / 3] ^= 0x04;
            vantreltest::WriteBytes(folder / pack.fileName, bytes);
        }
        ProcessPhotoPackSources().localPhotoPackFolder = folder.Path();

        EXPECT_EQ(vantreltest::ErrorOf([] { VerifyFullPayload(); }), c.expected);
        std::map<std::uint32_t, std::wstring> chosen;
        for (const PhotoPackEntry& pack : PhotoPackTable())
            if (c.damaged == 0 || pack.resourceId < c.damaged)
                chosen[pack.resourceId] = folder / pack.fileName;
        EXPECT_EQ(ProcessPhotoPackSources().chosenPhotoPackPaths, chosen);
        ResetPhotoPacks();
    }
}
