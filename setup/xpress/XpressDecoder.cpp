#include "setup/xpress/XpressDecoder.h"

#include <cstring>

namespace vantrelxpress {
namespace {

constexpr int kSymbolCount = 512;
constexpr int kMaxCodeLength = 15;
constexpr std::size_t kTableBytes = kSymbolCount / 2;

// Codes up to this length resolve with one lookup; longer ones (rare, since
// each covers less than 1/2048 of the code space) take the canonical walk.
constexpr int kFastBits = 11;

constexpr std::uint32_t kMinMatchLength = 3;
constexpr std::uint32_t kEscapeLength = 15;

// A fast-table entry packs symbol and code length; zero marks the prefix of a
// code longer than kFastBits.
static_assert((kSymbolCount - 1) << 4 <= 0xFFFF, "fast entries hold a symbol and a length");
static_assert(kMaxCodeLength <= 15, "code lengths are 4-bit values");

struct DecodingTable {
    std::uint16_t fast[1 << kFastBits];
    // Canonical codes of each length, for the long codes.
    std::uint16_t count[kMaxCodeLength + 1];
    std::uint16_t firstCode[kMaxCodeLength + 1];
    std::uint16_t firstIndex[kMaxCodeLength + 1];
    std::uint16_t sorted[kSymbolCount];
};

// Reads the 256-byte table of 4-bit code lengths (the even symbol in the low
// nibble) and builds the decoding table. Only a complete prefix code is
// accepted: an incomplete one would leave bit patterns that decode to nothing,
// an oversubscribed one is ambiguous.
bool BuildTable(const std::uint8_t* lengths, DecodingTable& table) {
    std::memset(table.count, 0, sizeof table.count);
    for (std::size_t i = 0; i < kTableBytes; ++i) {
        ++table.count[lengths[i] & 0x0F];
        ++table.count[lengths[i] >> 4];
    }
    table.count[0] = 0;

    std::uint32_t kraft = 0;
    std::uint16_t index = 0;
    std::uint16_t code = 0;
    for (int length = 1; length <= kMaxCodeLength; ++length) {
        kraft += std::uint32_t{table.count[length]} << (kMaxCodeLength - length);
        table.firstIndex[length] = index;
        table.firstCode[length] = code;
        index = static_cast<std::uint16_t>(index + table.count[length]);
        code = static_cast<std::uint16_t>((code + table.count[length]) << 1);
    }
    if (kraft != (1u << kMaxCodeLength))
        return false;

    std::uint16_t next[kMaxCodeLength + 1];
    std::memcpy(next, table.firstIndex, sizeof next);
    for (int symbol = 0; symbol < kSymbolCount; ++symbol) {
        const int length = (lengths[symbol / 2] >> ((symbol & 1) * 4)) & 0x0F;
        if (length != 0)
            table.sorted[next[length]++] = static_cast<std::uint16_t>(symbol);
    }

    std::memset(table.fast, 0, sizeof table.fast);
    for (int length = 1; length <= kFastBits; ++length) {
        const int span = 1 << (kFastBits - length);
        for (int i = 0; i < table.count[length]; ++i) {
            const int symbol = table.sorted[table.firstIndex[length] + i];
            const auto entry = static_cast<std::uint16_t>((symbol << 4) | length);
            std::uint16_t* first =
                table.fast + ((table.firstCode[length] + i) << (kFastBits - length));
            for (int j = 0; j < span; ++j)
                first[j] = entry;
        }
    }
    return true;
}

std::uint16_t Load16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Load32(const std::uint8_t* p) {
    return Load16(p) | (std::uint32_t{Load16(p + 2)} << 16);
}

// Copies a match whose source lies `offset` bytes back. Overlapping copies
// repeat the pattern, as the format requires. `slack` is how many bytes after
// the match may be scribbled on (they are written again later).
void CopyMatch(std::uint8_t* dst, std::size_t offset, std::size_t length, std::size_t slack) {
    const std::uint8_t* src = dst - offset;
    if (offset >= 8) {
        if (slack >= 8) {
            // Whole 8-byte steps may run up to 7 bytes past the match.
            for (std::size_t i = 0; i < length; i += 8)
                std::memcpy(dst + i, src + i, 8);
            return;
        }
        std::size_t i = 0;
        for (; i + 8 <= length; i += 8)
            std::memcpy(dst + i, src + i, 8);
        for (; i < length; ++i)
            dst[i] = src[i];
        return;
    }
    if (offset == 1) {
        std::memset(dst, src[0], length);
        return;
    }
    for (std::size_t i = 0; i < length; ++i)
        dst[i] = src[i];
}

}  // namespace

bool DecompressRaw(const std::uint8_t* input, std::size_t inputSize, std::uint8_t* output,
                   std::size_t outputSize) {
    if (outputSize == 0)
        return true;
    if (input == nullptr || output == nullptr)
        return false;

    DecodingTable table;
    std::size_t blockStart = 0;  // input offset of the current block's table
    std::size_t out = 0;
    while (out < outputSize) {
        // A block cannot start past the end, where the previous one's zero
        // words (below) end.
        if (blockStart > inputSize || inputSize - blockStart < kTableBytes)
            return false;
        if (!BuildTable(input + blockStart, table))
            return false;

        // The bit stream is little-endian 16-bit words read most significant
        // bit first. `bits` holds 16 + `extra` unread bits at its top; extra
        // bytes of long match lengths are read at `cur`, after the words
        // already taken into `bits`. The decoder takes a word in as soon as
        // it starts on the one before, so the last word it takes may lie
        // past the end of a sound stream: a word not wholly in the input
        // reads as zero. Its first bit used makes the decoder take the next
        // word at once, so a second such word is exactly the proof that the
        // stream was read past its end.
        std::size_t cur = blockStart + kTableBytes;
        int wordsPastEnd = 0;
        bool overrun = false;
        auto loadWord = [&]() -> std::uint32_t {
            std::uint32_t word = 0;
            if (cur + 2 <= inputSize) {
                word = Load16(input + cur);
            } else {
                overrun = ++wordsPastEnd > 1;
            }
            cur += 2;
            return word;
        };
        std::uint32_t bits = loadWord() << 16;
        bits |= loadWord();
        int extra = 16;
        auto consume = [&](int count) {
            bits <<= count;
            extra -= count;
            if (extra < 0) {
                bits |= loadWord() << -extra;
                extra += 16;
            }
        };
        if (overrun)
            return false;

        const std::size_t blockEnd =
            outputSize - out > kHuffmanBlockSize ? out + kHuffmanBlockSize : outputSize;
        while (out < blockEnd) {
            unsigned symbol;
            int length;
            const std::uint16_t entry = table.fast[bits >> (32 - kFastBits)];
            if (entry != 0) {
                symbol = entry >> 4;
                length = entry & 0x0F;
            } else {
                const std::uint32_t peek = bits >> (32 - kMaxCodeLength);
                length = kFastBits + 1;
                for (;; ++length) {
                    if (length > kMaxCodeLength)
                        return false;
                    const std::uint32_t code = peek >> (kMaxCodeLength - length);
                    const std::uint32_t rank = code - table.firstCode[length];
                    if (rank < table.count[length]) {
                        symbol = table.sorted[table.firstIndex[length] + rank];
                        break;
                    }
                }
            }
            consume(length);
            if (overrun)
                return false;

            if (symbol < 256) {
                output[out++] = static_cast<std::uint8_t>(symbol);
                continue;
            }

            // Symbols 256..511: the low four bits give the match length less
            // three (15 escapes to bytes in the input), the high four bits the
            // position of the offset's leading one bit.
            std::uint32_t matchLength = symbol & 0x0F;
            const int offsetBits = static_cast<int>((symbol >> 4) & 0x0F);
            if (matchLength == kEscapeLength) {
                if (cur >= inputSize)
                    return false;
                const std::uint32_t escape = input[cur++];
                if (escape == 0xFF) {
                    if (inputSize - cur < 2)
                        return false;
                    matchLength = Load16(input + cur);
                    cur += 2;
                    if (matchLength == 0) {
                        if (inputSize - cur < 4)
                            return false;
                        matchLength = Load32(input + cur);
                        cur += 4;
                    }
                    // The wide forms carry the length less three itself.
                    if (matchLength < kEscapeLength)
                        return false;
                } else {
                    matchLength = escape + kEscapeLength;
                }
            }
            std::size_t offset = std::size_t{1} << offsetBits;
            if (offsetBits != 0) {
                offset |= bits >> (32 - offsetBits);
                consume(offsetBits);
                if (overrun)
                    return false;
            }
            // Compare before adding three: a 32-bit length near its limit
            // must not wrap.
            const std::size_t room = outputSize - out;
            if (offset > out || room < kMinMatchLength || matchLength > room - kMinMatchLength)
                return false;
            const std::size_t total = matchLength + kMinMatchLength;
            CopyMatch(output + out, offset, total, outputSize - out - total);
            out += total;
        }

        blockStart = cur;
    }
    return true;
}

bool DecompressBuffer(const std::uint8_t* input, std::size_t inputSize, std::uint8_t* output,
                      std::size_t outputCapacity, std::size_t* written) {
    if (written != nullptr)
        *written = 0;
    if (input == nullptr || inputSize < kBufferHeaderSize)
        return false;
    if (std::memcmp(input, kBufferMagic, sizeof kBufferMagic) != 0 ||
        input[4] != kBufferHeaderSize || input[7] != kBufferAlgorithm)
        return false;
    const std::uint64_t size = Load32(input + 8) | (std::uint64_t{Load32(input + 12)} << 32);
    const std::uint64_t chunkSize = Load32(input + 16) | (std::uint64_t{Load32(input + 20)} << 32);
    if (chunkSize != kBufferChunkSize || size > outputCapacity)
        return false;

    std::size_t in = kBufferHeaderSize;
    std::size_t out = 0;
    while (out < size) {
        if (inputSize - in < 4)
            return false;
        const std::size_t packed = Load32(input + in);
        in += 4;
        if (packed > inputSize - in)
            return false;
        const std::size_t piece =
            size - out < kBufferChunkSize ? static_cast<std::size_t>(size - out) : kBufferChunkSize;
        if (!DecompressRaw(input + in, packed, output + out, piece))
            return false;
        in += packed;
        out += piece;
    }
    if (in != inputSize)
        return false;
    if (written != nullptr)
        *written = out;
    return true;
}

}  // namespace vantrelxpress
