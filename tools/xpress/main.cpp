// xpress: packs and unpacks LZ77+Huffman streams for the build and for people
// checking its output.
//
//   xpress compress IN OUT                   buffer-mode stream (as the setup archive holds it)
//   xpress decompress IN OUT
//   xpress compress --raw IN OUT             bare LZ77+Huffman stream
//   xpress decompress --raw --size N IN OUT  bare stream that restores N bytes
//
// OUT is written only when the whole job succeeded, and replaces any older
// file in one rename, so a damaged stream never leaves a half-written file.
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "common/Error.h"
#include "setup/xpress/XpressDecoder.h"
#include "tools/xpress/XpressEncoder.h"

namespace fs = std::filesystem;

namespace {

int Usage() {
    std::fputs(
        "usage: xpress compress [--raw] IN OUT\n"
        "       xpress decompress IN OUT\n"
        "       xpress decompress --raw --size N IN OUT\n",
        stderr);
    return 2;
}

std::string Quoted(const fs::path& path) {
    return "\"" + path.string() + "\"";
}

std::vector<std::uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw vantrel::Error("Cannot open " + Quoted(path) + ": " + std::strerror(errno) + ".");
    std::error_code code;
    const std::uintmax_t size = fs::file_size(path, code);
    if (code)
        throw vantrel::Error("Cannot read " + Quoted(path) + ": " + code.message() + ".");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        throw vantrel::Error("Cannot read " + Quoted(path) + ".");
    return bytes;
}

void WriteAll(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    fs::path temporary = path;
    temporary += ".xpress-partial";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (out)
            out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (out)
            out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw vantrel::Error("Cannot write " + Quoted(path) + ".");
        }
    }
    std::error_code code;
    fs::rename(temporary, path, code);
    if (code) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw vantrel::Error("Cannot write " + Quoted(path) + ": " + code.message() + ".");
    }
}

std::vector<std::uint8_t> Allocate(std::uint64_t size) {
    try {
        if (size > SIZE_MAX)
            throw std::bad_alloc();
        return std::vector<std::uint8_t>(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        throw vantrel::Error("The stream claims " + std::to_string(size) +
                             " bytes, more than this machine can hold.");
    }
}

std::vector<std::uint8_t> Decompress(const std::vector<std::uint8_t>& packed, const fs::path& in) {
    const std::string damaged = Quoted(in) + " is not an intact XPRESS Huffman stream.";
    // Check the magic before trusting the size enough to allocate it.
    if (packed.size() < vantrelxpress::kBufferHeaderSize ||
        std::memcmp(packed.data(), vantrelxpress::kBufferMagic,
                    sizeof vantrelxpress::kBufferMagic) != 0)
        throw vantrel::Error(damaged);
    std::uint64_t size = 0;
    for (int i = 7; i >= 0; --i)
        size = (size << 8) | packed[8 + i];
    std::vector<std::uint8_t> plain = Allocate(size);
    std::size_t written = 0;
    if (!vantrelxpress::DecompressBuffer(packed.data(), packed.size(), plain.data(), plain.size(),
                                           &written))
        throw vantrel::Error(damaged);
    plain.resize(written);
    return plain;
}

int Run(const std::vector<std::string>& args) {
    if (args.empty())
        return Usage();
    const std::string& command = args[0];
    if (command != "compress" && command != "decompress")
        return Usage();
    bool raw = false;
    bool sized = false;
    std::uint64_t size = 0;
    std::vector<std::string> files;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--raw") {
            raw = true;
        } else if (args[i] == "--size" && i + 1 < args.size()) {
            const std::string& text = args[++i];
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
            if (error != std::errc() || end != text.data() + text.size() || text.empty())
                throw vantrel::Error("The size " + text + " is not a decimal number of bytes.");
            sized = true;
        } else if (args[i].starts_with("--")) {
            return Usage();
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.size() != 2)
        return Usage();
    // A bare stream does not record its size, so unpacking one needs it; a
    // buffer-mode stream carries its own.
    if (sized != (raw && command == "decompress"))
        return Usage();

    const fs::path in = files[0];
    const fs::path out = files[1];
    const std::vector<std::uint8_t> input = ReadAll(in);
    std::vector<std::uint8_t> result;
    if (command == "compress") {
        result = raw ? vantrelxpress::CompressRaw(input.data(), input.size())
                     : vantrelxpress::CompressBuffer(input.data(), input.size());
    } else if (raw) {
        result = Allocate(size);
        if (!vantrelxpress::DecompressRaw(input.data(), input.size(), result.data(),
                                            result.size()))
            throw vantrel::Error(Quoted(in) + " is not an intact XPRESS Huffman stream of " +
                                 std::to_string(size) + " bytes.");
    } else {
        result = Decompress(input, in);
    }
    WriteAll(out, result.data(), result.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "xpress: %s\n", error.what());
        return 1;
    }
}
