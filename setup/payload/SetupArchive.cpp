#include "setup/payload/SetupArchive.h"

#include <windows.h>

#include <cstring>
#include <mutex>
#include <optional>

#include "common/Error.h"
#include "common/Process.h"
#include "setup/xpress/XpressDecoder.h"

namespace vantrel {

namespace {

constexpr DWORD kXpressHuffmanAlgorithm = 4;

// The platform's Compression API, imported by ordinal where Cabinet.dll has it.
struct CompressionApi {
    using Create = BOOL(WINAPI*)(DWORD algorithm, void* allocationRoutines, HANDLE* decompressor);
    using Decompress = BOOL(WINAPI*)(HANDLE decompressor, const void* input, SIZE_T inputSize,
                                     void* output, SIZE_T outputSize, SIZE_T* written);
    using Close = BOOL(WINAPI*)(HANDLE decompressor);
    UniqueModule cabinet;  // keeps the three functions loaded
    Create create = nullptr;
    Decompress decompress = nullptr;
    Close close = nullptr;
};

// Looked up for each unpacking, which happens once per process: nothing is
// kept from one call to the next.
std::optional<CompressionApi> LoadCompressionApi() {
    CompressionApi api;
    api.cabinet.reset(LoadLibraryExW(L"Cabinet.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!api.cabinet)
        return std::nullopt;
    auto ordinal = [&](int number) {
        return reinterpret_cast<void*>(GetProcAddress(api.cabinet.get(), MAKEINTRESOURCEA(number)));
    };
    api.create = reinterpret_cast<CompressionApi::Create>(ordinal(40));
    api.decompress = reinterpret_cast<CompressionApi::Decompress>(ordinal(43));
    api.close = reinterpret_cast<CompressionApi::Close>(ordinal(45));
    if (!api.create || !api.decompress || !api.close)
        return std::nullopt;
    return api;
}

// A decompressor is closed through the API that created it.
struct Decompressor {
    HANDLE handle = nullptr;
    CompressionApi::Close close = nullptr;
    bool operator==(const Decompressor&) const = default;
};
struct DecompressorTraits {
    using Type = Decompressor;
    static Type Empty() { return {}; }
    static void Close(Type decompressor) { decompressor.close(decompressor.handle); }
};
using UniqueDecompressor = UniqueHandle<DecompressorTraits>;

using Restored = std::optional<std::vector<std::uint8_t>>;

// The decompressor comes before the output buffer, and is closed on every path.
Restored RestoreWithPlatform(const CompressionApi& api, const std::uint8_t* stream,
                             std::uint64_t streamSize, std::uint32_t unpackedSize) {
    HANDLE handle = nullptr;
    if (!api.create(kXpressHuffmanAlgorithm, nullptr, &handle))
        throw Error("Cannot initialise application extraction.");
    const UniqueDecompressor decompressor(Decompressor{handle, api.close});
    std::vector<std::uint8_t> output(unpackedSize);
    SIZE_T written = 0;
    if (!api.decompress(handle, stream, static_cast<SIZE_T>(streamSize), output.data(),
                        output.size(), &written) ||
        written != unpackedSize)
        return std::nullopt;
    return output;
}

Restored RestoreWithOwnDecoder(const std::uint8_t* stream, std::uint64_t streamSize,
                               std::uint32_t unpackedSize) {
    std::vector<std::uint8_t> output(unpackedSize);
    std::size_t written = 0;
    if (!vantrelxpress::DecompressBuffer(stream, static_cast<std::size_t>(streamSize), output.data(),
                                  output.size(), &written) ||
        written != unpackedSize)
        return std::nullopt;
    return output;
}

}  // namespace

SetupArchive OpenSetupArchive(const std::wstring& path) {
    SetupArchive archive;
    archive.file.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!archive.file || !GetFileSizeEx(archive.file.get(), &size) || size.QuadPart == 0)
        throw Error("Cannot open setup archive.");
    archive.mapped = MapReadOnly(archive.file.get(),
                                 {"Cannot map setup archive.", "Cannot read setup archive."});

    // A signed installer carries its certificate table after the archive.
    const std::uint64_t end = ArchiveEnd(archive.Base(), static_cast<std::uint64_t>(size.QuadPart));
    const std::uint8_t* tail =
        end >= kArchiveTailSize ? archive.Base() + end - kArchiveTailSize : nullptr;
    archive.entries.push_back(ParseArchiveTail(end, tail));
    return archive;
}

const SetupArchive& TheSetupArchive() {
    // The archive is set only by an opening that succeeded, so a failed one
    // leaves nothing and the next request starts over. Not call_once: this
    // toolchain's keeps its flag locked after a throw, and the next request,
    // on the next worker, would wait for ever. Closed by its owners at exit.
    static std::mutex opening;
    static std::optional<SetupArchive> archive;
    const std::lock_guard<std::mutex> hold(opening);
    if (!archive)
        archive.emplace(OpenSetupArchive(RunningProgramPath("Cannot locate setup.")));
    return *archive;
}

PackedEntryView FindPackedEntry(const SetupArchive& archive, std::uint32_t resourceId) {
    for (const ArchiveEntry& entry : archive.entries)
        if (entry.resourceId == resourceId)
            return {archive.Base() + entry.offset, entry.size};
    throw Error("Invalid or overlapping setup archive entry.");
}

std::vector<std::uint8_t> UnpackApplication(const std::uint8_t* packed, std::uint64_t length) {
    if (!packed || length < 9 ||
        std::memcmp(packed, kPackedEntryMagic, sizeof kPackedEntryMagic) != 0)
        throw Error("Invalid packed application resource.");
    const std::uint32_t unpackedSize =
        static_cast<std::uint32_t>(packed[4]) | static_cast<std::uint32_t>(packed[5]) << 8 |
        static_cast<std::uint32_t>(packed[6]) << 16 | static_cast<std::uint32_t>(packed[7]) << 24;
    if (unpackedSize < kMinUnpackedSize || unpackedSize > kMaxUnpackedSize)
        throw Error("Invalid unpacked application size.");

    // Wine has no Compression API; the installer's own decoder stands in. It
    // also gets the stream that the platform's decompressor refuses: the
    // build writes the stream header itself, and no stream of the platform's
    // own compressor is at hand to show that Decompress takes that header.
    const std::optional<CompressionApi> platform = LoadCompressionApi();
    Restored program;
    if (platform)
        program = RestoreWithPlatform(*platform, packed + 8, length - 8, unpackedSize);
    if (!program)
        program = RestoreWithOwnDecoder(packed + 8, length - 8, unpackedSize);
    if (!program)
        throw Error("The packed application is incomplete or damaged.");
    return std::move(*program);
}

}  // namespace vantrel
