// Compressor for the LZ77+Huffman (XPRESS Huffman) format that the build uses
// to pack the main program into the setup archive. Its output decodes with the
// installer's decoder (setup/xpress/XpressDecoder.h) and with the Windows
// Compression API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantrelxpress {

// A bare LZ77+Huffman stream of `size` bytes: a new 256-byte Huffman table for
// every 65,536 bytes of output, ending with the end-of-stream symbol. The
// decoder must be told `size` separately.
std::vector<std::uint8_t> CompressRaw(const std::uint8_t* data, std::size_t size);

// The buffer-mode stream: the 24-byte header that records `size`, then one
// length-prefixed bare stream for every 64 MiB of the data.
std::vector<std::uint8_t> CompressBuffer(const std::uint8_t* data, std::size_t size);

}  // namespace vantrelxpress
