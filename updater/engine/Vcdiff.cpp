#include "updater/engine/Vcdiff.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "common/Error.h"

namespace vantrel {

namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {0xD6, 0xC3, 0xC4, 0x00};

// Header indicator bits. The only one the decoder accepts is the patch
// maker's application header: names and times of its own files, which the
// decoder has no use for and skips. The others (a secondary compressor, a
// custom code table) make the patch unsupported.
constexpr std::uint8_t kApplicationHeader = 0x04;

// Window indicator bits.
constexpr std::uint8_t kSourceSegment = 0x01;
constexpr std::uint8_t kTargetSegment = 0x02;
constexpr std::uint8_t kWindowChecksum = 0x04;

enum class Op : std::uint8_t { kNoop, kAdd, kRun, kCopy };

struct HalfCode {
    Op op = Op::kNoop;
    std::uint8_t size = 0;  // 0: the size follows in the instruction section
    std::uint8_t mode = 0;
};

struct Code {
    HalfCode first;
    HalfCode second;
};

// The address cache sizes that go with the default code table.
constexpr std::size_t kNearSlots = 4;
constexpr std::size_t kSameBlocks = 3;
constexpr std::uint8_t kSelfMode = 0;
constexpr std::uint8_t kHereMode = 1;
constexpr std::uint8_t kFirstNearMode = 2;
constexpr std::uint8_t kFirstSameMode = kFirstNearMode + kNearSlots;
constexpr std::uint8_t kModeCount = kFirstSameMode + kSameBlocks;

// The default code table, built by the rules that define it: single
// instructions first, then the ADD+COPY pairs, then the COPY+ADD pairs.
constexpr std::array<Code, 256> DefaultCodeTable() {
    std::array<Code, 256> table{};
    std::size_t index = 0;
    table[index++] = {{Op::kRun, 0, 0}, {}};
    for (std::uint8_t size = 0; size <= 17; ++size)
        table[index++] = {{Op::kAdd, size, 0}, {}};
    for (std::uint8_t mode = 0; mode < kModeCount; ++mode) {
        table[index++] = {{Op::kCopy, 0, mode}, {}};
        for (std::uint8_t size = 4; size <= 18; ++size)
            table[index++] = {{Op::kCopy, size, mode}, {}};
    }
    for (std::uint8_t mode = 0; mode < kModeCount; ++mode) {
        // The same-cache modes pair only with the shortest COPY.
        const std::uint8_t longestCopy = mode < kFirstSameMode ? 6 : 4;
        for (std::uint8_t add = 1; add <= 4; ++add)
            for (std::uint8_t copy = 4; copy <= longestCopy; ++copy)
                table[index++] = {{Op::kAdd, add, 0}, {Op::kCopy, copy, mode}};
    }
    for (std::uint8_t mode = 0; mode < kModeCount; ++mode)
        table[index++] = {{Op::kCopy, 4, mode}, {Op::kAdd, 1, 0}};
    return index == table.size() ? table : throw "the default code table has 256 entries";
}

constexpr std::array<Code, 256> kCodeTable = DefaultCodeTable();
static_assert(kCodeTable[163].first.op == Op::kAdd && kCodeTable[163].second.size == 4);
static_assert(kCodeTable[247].first.op == Op::kCopy && kCodeTable[247].second.op == Op::kAdd);

// Bytes not yet read from one part of the patch.
struct Reader {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
};

std::size_t Remaining(const Reader& reader) {
    return reader.bytes.size() - reader.at;
}

std::uint8_t ReadByte(Reader& reader) {
    if (Remaining(reader) == 0)
        throw Error(kPatchDamaged);
    return reader.bytes[reader.at++];
}

std::span<const std::uint8_t> Take(Reader& reader, std::uint64_t count) {
    if (count > Remaining(reader))
        throw Error(kPatchDamaged);
    const std::span<const std::uint8_t> taken = reader.bytes.subspan(reader.at, count);
    reader.at += count;
    return taken;
}

// Big-endian base-128 with a continuation bit. Ten bytes carry 64 bits; any
// longer or larger number is damage, not a size to trust.
std::uint64_t ReadInteger(Reader& reader) {
    std::uint64_t value = 0;
    for (int length = 0; length < 10; ++length) {
        const std::uint8_t byte = ReadByte(reader);
        if (value > std::numeric_limits<std::uint64_t>::max() >> 7)
            throw Error(kPatchDamaged);
        value = value << 7 | (byte & 0x7F);
        if ((byte & 0x80) == 0)
            return value;
    }
    throw Error(kPatchDamaged);
}

struct AddressCache {
    std::array<std::uint64_t, kNearSlots> near{};
    std::size_t nextNear = 0;
    std::array<std::uint64_t, kSameBlocks * 256> same{};
};

// `here` is the address of the next byte of the target window, counted from
// the start of the source segment. A COPY may only read what lies before it.
std::uint64_t ReadAddress(AddressCache& cache, Reader& addresses, std::uint8_t mode,
                          std::uint64_t here) {
    std::uint64_t address = 0;
    if (mode >= kFirstSameMode) {
        address = cache.same[(mode - kFirstSameMode) * 256 + ReadByte(addresses)];
    } else {
        const std::uint64_t value = ReadInteger(addresses);
        const std::uint64_t base = mode == kSelfMode   ? 0
                                   : mode == kHereMode ? here
                                                       : cache.near[mode - kFirstNearMode];
        if (mode == kHereMode) {
            if (value > here)
                throw Error(kPatchDamaged);
            address = here - value;
        } else {
            if (value > std::numeric_limits<std::uint64_t>::max() - base)
                throw Error(kPatchDamaged);
            address = base + value;
        }
    }
    if (address >= here)
        throw Error(kPatchDamaged);
    cache.near[cache.nextNear] = address;
    cache.nextNear = (cache.nextNear + 1) % kNearSlots;
    cache.same[address % cache.same.size()] = address;
    return address;
}

struct Window {
    std::span<const std::uint8_t> source;  // the source segment, inside the mapped source
    std::span<std::uint8_t> target;
    std::size_t written = 0;
    Reader data;
    Reader instructions;
    Reader addresses;
    AddressCache cache;
};

std::uint64_t ReadSize(const HalfCode& half, Reader& instructions) {
    if (half.op == Op::kNoop || half.size != 0)
        return half.size;
    return ReadInteger(instructions);
}

void Execute(Window& window, const HalfCode& half, std::uint64_t size) {
    if (half.op == Op::kNoop)
        return;
    if (size > window.target.size() - window.written)
        throw Error(kPatchDamaged);
    std::uint8_t* out = window.target.data() + window.written;
    if (half.op == Op::kAdd) {
        const std::span<const std::uint8_t> bytes = Take(window.data, size);
        std::memcpy(out, bytes.data(), bytes.size());
        window.written += size;
        return;
    }
    if (half.op == Op::kRun) {
        std::memset(out, ReadByte(window.data), size);
        window.written += size;
        return;
    }
    const std::uint64_t sourceSize = window.source.size();
    std::uint64_t address =
        ReadAddress(window.cache, window.addresses, half.mode, sourceSize + window.written);
    // A copy may run from the source segment on into the target window, and
    // may overlap the bytes it is writing, repeating them: each piece is at
    // most as long as the distance it copies over.
    while (size > 0) {
        std::size_t piece = 0;
        if (address < sourceSize) {
            piece = std::min(size, sourceSize - address);
            std::memcpy(window.target.data() + window.written, window.source.data() + address,
                        piece);
        } else {
            const std::uint64_t from = address - sourceSize;
            piece = std::min<std::uint64_t>(size, window.written - from);
            std::memcpy(window.target.data() + window.written, window.target.data() + from, piece);
        }
        window.written += piece;
        address += piece;
        size -= piece;
    }
}

void DecodeWindow(Window& window) {
    while (Remaining(window.instructions) > 0) {
        const Code& code = kCodeTable[ReadByte(window.instructions)];
        const std::uint64_t firstSize = ReadSize(code.first, window.instructions);
        const std::uint64_t secondSize = ReadSize(code.second, window.instructions);
        Execute(window, code.first, firstSize);
        Execute(window, code.second, secondSize);
    }
    // Every section is used up exactly, and the window is full.
    if (window.written != window.target.size() || Remaining(window.data) != 0 ||
        Remaining(window.addresses) != 0)
        throw Error(kPatchDamaged);
}

void ReadHeader(Reader& patch) {
    if (Remaining(patch) < kMagic.size() ||
        !std::equal(kMagic.begin(), kMagic.end(), patch.bytes.begin()))
        throw Error(kPatchNotVcdiff);
    patch.at = kMagic.size();
    const std::uint8_t indicator = ReadByte(patch);
    if ((indicator & ~kApplicationHeader) != 0)
        throw Error(kPatchUnsupported);
    if ((indicator & kApplicationHeader) != 0)
        Take(patch, ReadInteger(patch));
}

std::uint32_t ReadBigEndian32(Reader& reader) {
    std::uint32_t value = 0;
    for (std::uint8_t byte : Take(reader, 4))
        value = value << 8 | byte;
    return value;
}

}  // namespace

std::uint32_t Adler32(std::span<const std::uint8_t> bytes) {
    constexpr std::uint32_t kModulus = 65521;
    // The longest run of bytes whose sums cannot overflow 32 bits before reduction.
    constexpr std::size_t kLongestRun = 5552;
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    while (!bytes.empty()) {
        const std::size_t run = std::min(bytes.size(), kLongestRun);
        for (std::uint8_t byte : bytes.first(run)) {
            a += byte;
            b += a;
        }
        a %= kModulus;
        b %= kModulus;
        bytes = bytes.subspan(run);
    }
    return b << 16 | a;
}

std::uint64_t ApplyVcdiff(std::span<const std::uint8_t> source, std::span<const std::uint8_t> patch,
                          std::uint64_t maxTargetSize, const PatchOutput& output,
                          const PatchStopQuery& stopRequested) {
    Reader reader{patch};
    ReadHeader(reader);
    std::vector<std::uint8_t> buffer;
    std::uint64_t produced = 0;
    while (Remaining(reader) > 0) {
        if (stopRequested && stopRequested())
            throw Error(kPatchStopped);
        const std::uint8_t indicator = ReadByte(reader);
        // A segment of the earlier target would need the output read back.
        if ((indicator & ~(kSourceSegment | kWindowChecksum)) != 0)
            throw Error(indicator & kTargetSegment ? kPatchUnsupported : kPatchDamaged);
        Window window;
        if ((indicator & kSourceSegment) != 0) {
            const std::uint64_t length = ReadInteger(reader);
            const std::uint64_t position = ReadInteger(reader);
            if (position > source.size() || length > source.size() - position)
                throw Error(kPatchSourceMismatch);
            window.source = source.subspan(position, length);
        }
        Reader delta{Take(reader, ReadInteger(reader))};
        const std::uint64_t targetSize = ReadInteger(delta);
        if (targetSize > maxTargetSize - produced)
            throw Error(kPatchTooLarge);
        if (targetSize > kMaxVcdiffWindow)
            throw Error(kPatchUnsupported);
        // Compressed sections come only with a secondary compressor.
        if (ReadByte(delta) != 0)
            throw Error(kPatchDamaged);
        const std::uint64_t dataSize = ReadInteger(delta);
        const std::uint64_t instructionsSize = ReadInteger(delta);
        const std::uint64_t addressesSize = ReadInteger(delta);
        const bool checked = (indicator & kWindowChecksum) != 0;
        const std::uint32_t checksum = checked ? ReadBigEndian32(delta) : 0;
        window.data.bytes = Take(delta, dataSize);
        window.instructions.bytes = Take(delta, instructionsSize);
        window.addresses.bytes = Take(delta, addressesSize);
        if (Remaining(delta) != 0)
            throw Error(kPatchDamaged);

        buffer.resize(targetSize);
        window.target = buffer;
        DecodeWindow(window);
        if (checked && Adler32(window.target) != checksum)
            throw Error(kPatchChecksumMismatch);
        if (output)
            output(window.target);
        produced += targetSize;
    }
    return produced;
}

}  // namespace vantrel
