// Decoder of the LZ77+Huffman (XPRESS Huffman) stream that the setup archive
// carries. Wine has no Windows Compression API, so the installer restores the
// packed main program with this code. Portable: the host tools, tests and
// fuzzers build the same source.
//
// Both functions trust nothing in the input: every length, offset and table is
// checked before it is used, a damaged stream returns false, and no call
// allocates memory or writes outside the output buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantrelxpress {

// Every LZ77+Huffman stream restores its output in pieces of this size, each
// with its own Huffman table.
inline constexpr std::size_t kHuffmanBlockSize = 65536;

// The buffer-mode stream: a header, then independent LZ77+Huffman chunks that
// each restore this much of the data (the last one the remainder).
inline constexpr std::size_t kBufferHeaderSize = 24;
inline constexpr std::uint64_t kBufferChunkSize = 67108864;
inline constexpr std::uint8_t kBufferMagic[4] = {0x0A, 0x51, 0xE5, 0xC0};
inline constexpr std::uint8_t kBufferAlgorithm = 4;

// Restores exactly `outputSize` bytes from a bare LZ77+Huffman stream. The size
// comes from trusted metadata; the stream is not trusted. Returns false when
// the stream is damaged or cannot restore that many bytes.
bool DecompressRaw(const std::uint8_t* input, std::size_t inputSize, std::uint8_t* output,
                   std::size_t outputSize);

// Restores a buffer-mode stream as the platform's Decompress does: false when
// the header is wrong, the data does not fit in `outputCapacity`, a chunk is
// damaged, or the chunks do not end exactly at the end of the input. On
// success `*written` is the number of bytes restored.
bool DecompressBuffer(const std::uint8_t* input, std::size_t inputSize, std::uint8_t* output,
                      std::size_t outputCapacity, std::size_t* written);

}  // namespace vantrelxpress
