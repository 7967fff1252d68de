#include "tools/xpress/XpressEncoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "setup/xpress/XpressDecoder.h"

namespace vantrelxpress {
namespace {

constexpr int kSymbolCount = 512;
constexpr int kMaxCodeLength = 15;
constexpr int kEndOfStream = 256;
constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxOffset = 65535;
// The longest match whose length fits the 16-bit escape.
constexpr std::size_t kMaxMatch = 0xFFFF + kMinMatch;
constexpr std::uint32_t kEscapeLength = 15;

// Match finder: hash chains over a 64 KiB ring, as far back as an offset can
// reach. The limits trade speed for ratio; a match this long is taken without
// looking further.
constexpr int kHashBits = 16;
constexpr std::size_t kWindowMask = 0xFFFF;
constexpr int kMaxChain = 32;
constexpr std::size_t kNiceLength = 192;
// Once a match this long is in hand, a quarter of the chain is enough.
constexpr std::size_t kGoodLength = 128;
static_assert(kWindowMask + 1 > kMaxOffset, "the ring holds every reachable position");

// One parsed item: a literal byte (offset 0) or a match.
struct Item {
    std::uint32_t length;  // the literal's byte value when offset is 0
    std::uint32_t offset;
};

int OffsetBits(std::uint32_t offset) {
    return 31 - __builtin_clz(offset);
}

int MatchSymbol(std::uint32_t length, std::uint32_t offset) {
    const std::uint32_t code = std::min<std::uint32_t>(length - kMinMatch, kEscapeLength);
    return 256 + (OffsetBits(offset) << 4) + static_cast<int>(code);
}

// Bytes after the symbol that carry a long match length.
int EscapeBytes(std::uint32_t length) {
    const std::uint32_t rest = length - kMinMatch;
    if (rest < kEscapeLength)
        return 0;
    if (rest - kEscapeLength < 0xFF)
        return 1;
    return rest <= 0xFFFF ? 3 : 7;
}

class MatchFinder {
  public:
    MatchFinder(const std::uint8_t* data, std::size_t size)
        : data_(data),
          size_(size),
          head_(std::size_t{1} << kHashBits, kEmpty),
          prev_(kWindowMask + 1, kEmpty) {}

    // Adds every position before `end` to the chains.
    void InsertUpTo(std::size_t end) {
        const std::size_t last = std::min(end, size_ >= kMinMatch ? size_ - kMinMatch + 1 : 0);
        for (; next_ < last; ++next_) {
            const std::uint32_t h = Hash(next_);
            prev_[next_ & kWindowMask] = head_[h];
            head_[h] = static_cast<std::uint32_t>(next_);
        }
        next_ = std::max(next_, end);
    }

    // The longest match at `pos` no longer than `maxLength` (the closest of
    // equal length); 0 when there is none of at least three bytes.
    std::uint32_t Find(std::size_t pos, std::size_t maxLength, std::uint32_t* offset) {
        InsertUpTo(pos);
        if (maxLength < kMinMatch || pos + kMinMatch > size_)
            return 0;
        const std::uint8_t* here = data_ + pos;
        std::uint32_t candidate = head_[Hash(pos)];
        std::size_t best = kMinMatch - 1;
        for (int chain = kMaxChain; chain > 0 && candidate != kEmpty; --chain) {
            const std::uint32_t distance = static_cast<std::uint32_t>(pos) - candidate;
            if (distance == 0 || distance > kMaxOffset || distance > pos)
                break;
            const std::uint8_t* there = here - distance;
            if (there[best] == here[best] && there[0] == here[0]) {
                const std::size_t length = CommonLength(there, here, maxLength);
                if (length > best) {
                    if (best < kGoodLength && length >= kGoodLength)
                        chain /= 4;
                    best = length;
                    *offset = distance;
                    if (length >= kNiceLength || length == maxLength)
                        break;
                }
            }
            const std::uint32_t older = prev_[candidate & kWindowMask];
            // A ring slot reused by a newer position ends the chain.
            if (static_cast<std::uint32_t>(pos) - older <= distance)
                break;
            candidate = older;
        }
        return best >= kMinMatch ? static_cast<std::uint32_t>(best) : 0;
    }

  private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;

    std::uint32_t Hash(std::size_t pos) const {
        const std::uint32_t v = data_[pos] | (data_[pos + 1] << 8) | (data_[pos + 2] << 16);
        return (v * 2654435761u) >> (32 - kHashBits);
    }

    static std::size_t CommonLength(const std::uint8_t* a, const std::uint8_t* b,
                                    std::size_t limit) {
        std::size_t n = 0;
        while (n + 8 <= limit) {
            std::uint64_t x, y;
            std::memcpy(&x, a + n, 8);
            std::memcpy(&y, b + n, 8);
            if (x != y)
                return n + (__builtin_ctzll(x ^ y) >> 3);
            n += 8;
        }
        while (n < limit && a[n] == b[n])
            ++n;
        return n;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::vector<std::uint32_t> head_;
    std::vector<std::uint32_t> prev_;
    std::size_t next_ = 0;
};

// Estimated bits of each symbol, from the previous block's code (the data
// seldom changes character at a block boundary).
struct CostModel {
    std::array<std::uint8_t, kSymbolCount> bits;

    CostModel() {
        bits.fill(9);
        std::fill(bits.begin(), bits.begin() + 256, 8);
    }

    void Learn(const std::array<std::uint8_t, kSymbolCount>& lengths) {
        for (int s = 0; s < kSymbolCount; ++s)
            bits[s] = lengths[s] != 0 ? lengths[s] : 13;
    }

    int Literal(std::uint8_t byte) const { return bits[byte]; }

    int Match(std::uint32_t length, std::uint32_t offset) const {
        return bits[MatchSymbol(length, offset)] + OffsetBits(offset) + 8 * EscapeBytes(length);
    }

    int Literals(const std::uint8_t* p, std::size_t count) const {
        int total = 0;
        for (std::size_t i = 0; i < count; ++i)
            total += bits[p[i]];
        return total;
    }
};

// Lazy parsing of one block: a match is postponed by one byte when the match
// that starts there covers the same ground for fewer estimated bits. The block
// holds the items that start in the 64 KiB from `begin`; its last match may run
// on past that, and the next block then starts where it ends, as the decoder
// expects. Returns where the next block starts.
std::size_t ParseBlock(const std::uint8_t* data, std::size_t size, std::size_t begin,
                       MatchFinder& finder, const CostModel& cost, std::vector<Item>& items) {
    items.clear();
    const std::size_t end = std::min(size, begin + kHuffmanBlockSize);
    auto find = [&](std::size_t at, std::uint32_t* offset) {
        return finder.Find(at, std::min(size - at, kMaxMatch), offset);
    };
    std::size_t pos = begin;
    std::uint32_t offset = 0;
    std::uint32_t length = find(pos, &offset);
    while (pos < end) {
        if (length != 0 && cost.Match(length, offset) >= cost.Literals(data + pos, length))
            length = 0;
        if (length == 0) {
            items.push_back({data[pos], 0});
            ++pos;
            if (pos < end)
                length = find(pos, &offset);
            continue;
        }
        if (length < kNiceLength && pos + 1 < end) {
            std::uint32_t nextOffset = 0;
            const std::uint32_t next = find(pos + 1, &nextOffset);
            if (next > length) {
                // Compare both ways of reaching the farther end.
                const std::size_t reach = 1 + next;
                const int now =
                    cost.Match(length, offset) + cost.Literals(data + pos + length, reach - length);
                const int later = cost.Literal(data[pos]) + cost.Match(next, nextOffset);
                if (later < now) {
                    items.push_back({data[pos], 0});
                    ++pos;
                    length = next;
                    offset = nextOffset;
                    continue;
                }
            }
        }
        items.push_back({length, offset});
        pos += length;
        finder.InsertUpTo(pos);
        length = pos < end ? find(pos, &offset) : 0;
    }
    return pos;
}

// Code lengths of at most 15 bits for the used symbols: Huffman's algorithm,
// then the deepest codes pulled up while keeping the code complete.
std::array<std::uint8_t, kSymbolCount> BuildLengths(std::array<std::uint32_t, kSymbolCount> freq) {
    std::array<std::uint8_t, kSymbolCount> lengths{};
    // The decoder accepts only a complete code, which needs two symbols.
    int used = 0;
    for (std::uint32_t f : freq)
        used += f != 0;
    for (int s = 0; used < 2; ++s) {
        if (freq[s] == 0) {
            freq[s] = 1;
            ++used;
        }
    }

    // Leaves sorted by weight, then internal nodes in the order they are made
    // (which is also by weight): two queues instead of a heap.
    std::array<int, kSymbolCount> leaves{};
    int leafCount = 0;
    for (int s = 0; s < kSymbolCount; ++s)
        if (freq[s] != 0)
            leaves[leafCount++] = s;
    std::sort(leaves.begin(), leaves.begin() + leafCount,
              [&](int a, int b) { return freq[a] != freq[b] ? freq[a] < freq[b] : a < b; });
    std::array<std::uint64_t, kSymbolCount> nodeWeight{};
    std::array<int, 2 * kSymbolCount> parent{};  // leaves 0..n-1, nodes n..
    int leafNext = 0, nodeNext = 0, nodeCount = 0;
    auto takeSmallest = [&]() {
        if (leafNext < leafCount &&
            (nodeNext == nodeCount || freq[leaves[leafNext]] <= nodeWeight[nodeNext])) {
            const int leaf = leafNext++;
            return std::pair<std::uint64_t, int>{freq[leaves[leaf]], leaf};
        }
        const int node = nodeNext++;
        return std::pair<std::uint64_t, int>{nodeWeight[node], leafCount + node};
    };
    for (int i = 0; i < leafCount - 1; ++i) {
        const auto [w1, a] = takeSmallest();
        const auto [w2, b] = takeSmallest();
        nodeWeight[nodeCount] = w1 + w2;
        parent[a] = parent[b] = leafCount + nodeCount;
        ++nodeCount;
    }
    // Depths, root first: nodes are made after their children.
    std::array<int, 2 * kSymbolCount> depth{};
    const int root = leafCount + nodeCount - 1;
    depth[root] = 0;
    for (int n = root - 1; n >= 0; --n)
        depth[n] = depth[parent[n]] + 1;

    std::array<int, 2 * kSymbolCount> countOf{};
    int deepest = 0;
    for (int i = 0; i < leafCount; ++i) {
        ++countOf[depth[i]];
        deepest = std::max(deepest, depth[i]);
    }
    // Move pairs of too-deep leaves up: each pair's parent takes the place of
    // a shallower leaf, which moves down with the pair's sibling.
    for (int d = deepest; d > kMaxCodeLength; --d) {
        while (countOf[d] > 0) {
            int j = d - 2;
            while (countOf[j] == 0)
                --j;
            countOf[d] -= 2;
            countOf[d - 1] += 1;
            countOf[j + 1] += 2;
            countOf[j] -= 1;
        }
    }
    // The most frequent symbols get the shortest codes.
    int leaf = leafCount - 1;
    for (int d = 1; d <= kMaxCodeLength; ++d)
        for (int k = 0; k < countOf[d]; ++k)
            lengths[leaves[leaf--]] = static_cast<std::uint8_t>(d);
    return lengths;
}

// Canonical codes: by length, then by symbol, as the decoder assigns them.
std::array<std::uint16_t, kSymbolCount> BuildCodes(
    const std::array<std::uint8_t, kSymbolCount>& lengths) {
    std::array<int, kMaxCodeLength + 2> count{};
    for (std::uint8_t l : lengths)
        ++count[l];
    count[0] = 0;
    std::array<std::uint32_t, kMaxCodeLength + 2> next{};
    std::uint32_t code = 0;
    for (int l = 1; l <= kMaxCodeLength; ++l) {
        next[l] = code;
        code = (code + count[l]) << 1;
    }
    std::array<std::uint16_t, kSymbolCount> codes{};
    for (int s = 0; s < kSymbolCount; ++s)
        if (lengths[s] != 0)
            codes[s] = static_cast<std::uint16_t>(next[lengths[s]]++);
    return codes;
}

// Writes a block's bit stream so that every word sits where the decoder will
// look for it. The decoder keeps two words ahead of the bits it has used and
// reads the bytes of long match lengths after them, so a word's place is
// reserved when the decoder would take it in: at the block start for the
// first two, later once the stream reaches into the word before it.
class BlockWriter {
  public:
    explicit BlockWriter(std::vector<std::uint8_t>& out) : out_(out) {
        Reserve();
        Reserve();
    }

    void Bits(std::uint32_t value, int count) {
        if (count == 0)
            return;
        acc_ = (acc_ << count) | value;
        accBits_ += count;
        if (accBits_ >= 16) {
            accBits_ -= 16;
            Store(static_cast<std::uint16_t>(acc_ >> accBits_));
            acc_ &= (1u << accBits_) - 1;
        }
        written_ += static_cast<std::uint64_t>(count);
        // The decoder has taken in (written - 1) / 16 + 2 words by now.
        while (reserved_ < (written_ - 1) / 16 + 2)
            Reserve();
    }

    void Byte(std::uint8_t value) { out_.push_back(value); }

    void Finish() {
        if (accBits_ > 0)
            Store(static_cast<std::uint16_t>(acc_ << (16 - accBits_)));
    }

  private:
    void Reserve() {
        slots_[(first_ + pending_++) % slots_.size()] = out_.size();
        out_.push_back(0);
        out_.push_back(0);
        ++reserved_;
    }

    void Store(std::uint16_t word) {
        const std::size_t at = slots_[first_];
        first_ = (first_ + 1) % slots_.size();
        --pending_;
        out_[at] = static_cast<std::uint8_t>(word);
        out_[at + 1] = static_cast<std::uint8_t>(word >> 8);
    }

    std::vector<std::uint8_t>& out_;
    std::array<std::size_t, 4> slots_{};
    std::size_t first_ = 0;
    std::size_t pending_ = 0;
    std::uint64_t reserved_ = 0;
    std::uint64_t written_ = 0;
    std::uint32_t acc_ = 0;
    int accBits_ = 0;
};

void WriteBlock(const std::vector<Item>& items, bool last, std::vector<std::uint8_t>& out,
                std::array<std::uint8_t, kSymbolCount>& lengths) {
    std::array<std::uint32_t, kSymbolCount> freq{};
    for (const Item& item : items)
        ++freq[item.offset == 0 ? item.length : MatchSymbol(item.length, item.offset)];
    if (last)
        ++freq[kEndOfStream];
    lengths = BuildLengths(freq);
    const std::array<std::uint16_t, kSymbolCount> codes = BuildCodes(lengths);

    for (int s = 0; s < kSymbolCount; s += 2)
        out.push_back(static_cast<std::uint8_t>(lengths[s] | (lengths[s + 1] << 4)));
    BlockWriter writer(out);
    for (const Item& item : items) {
        if (item.offset == 0) {
            writer.Bits(codes[item.length], lengths[item.length]);
            continue;
        }
        const int symbol = MatchSymbol(item.length, item.offset);
        writer.Bits(codes[symbol], lengths[symbol]);
        const std::uint32_t rest = item.length - kMinMatch;
        if (rest >= kEscapeLength) {
            if (rest - kEscapeLength < 0xFF) {
                writer.Byte(static_cast<std::uint8_t>(rest - kEscapeLength));
            } else {
                writer.Byte(0xFF);
                writer.Byte(static_cast<std::uint8_t>(rest));
                writer.Byte(static_cast<std::uint8_t>(rest >> 8));
            }
        }
        const int offsetBits = OffsetBits(item.offset);
        writer.Bits(item.offset & ((1u << offsetBits) - 1), offsetBits);
    }
    if (last)
        writer.Bits(codes[kEndOfStream], lengths[kEndOfStream]);
    writer.Finish();
}

}  // namespace

std::vector<std::uint8_t> CompressRaw(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> out;
    out.reserve(size + size / 8 + 512);
    MatchFinder finder(data, size);
    CostModel cost;
    std::vector<Item> items;
    items.reserve(kHuffmanBlockSize);
    std::array<std::uint8_t, kSymbolCount> lengths{};
    std::size_t begin = 0;
    do {
        const std::size_t end = ParseBlock(data, size, begin, finder, cost, items);
        WriteBlock(items, end == size, out, lengths);
        cost.Learn(lengths);
        begin = end;
    } while (begin < size);
    return out;
}

std::vector<std::uint8_t> CompressBuffer(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> out(kBufferHeaderSize, 0);
    std::memcpy(out.data(), kBufferMagic, sizeof kBufferMagic);
    out[4] = kBufferHeaderSize;
    out[7] = kBufferAlgorithm;
    for (int i = 0; i < 8; ++i) {
        out[8 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(size) >> (8 * i));
        out[16 + i] = static_cast<std::uint8_t>(kBufferChunkSize >> (8 * i));
    }
    for (std::size_t begin = 0; begin < size; begin += kBufferChunkSize) {
        const std::size_t piece = std::min<std::size_t>(kBufferChunkSize, size - begin);
        const std::vector<std::uint8_t> packed = CompressRaw(data + begin, piece);
        const auto length = static_cast<std::uint32_t>(packed.size());
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
        out.insert(out.end(), packed.begin(), packed.end());
    }
    return out;
}

}  // namespace vantrelxpress
