// vantrel-pack: appends the setup archive to a linked installer.
//
//   vantrel-pack append INSTALLER MAIN_PROGRAM
//
// Compresses the main program into the buffer-mode LZ77+Huffman stream,
// prefixes "VLP1" and its size, and appends it to INSTALLER followed by the
// index and the footer. Nothing follows the footer.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "setup/payload/ArchiveFormat.h"
#include "tools/xpress/XpressEncoder.h"

namespace {

std::string ReadAll(const char* path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        throw std::runtime_error(std::string("cannot read ") + path);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

void AppendArchive(const char* installerPath, const char* programPath) {
    const std::string installer = ReadAll(installerPath);
    const std::string program = ReadAll(programPath);
    if (installer.size() < vantrel::kArchiveMinImageSize)
        throw std::runtime_error("the installer image is smaller than 64 KiB");
    if (program.size() < vantrel::kMinUnpackedSize || program.size() > vantrel::kMaxUnpackedSize)
        throw std::runtime_error("the main program must be 64 KiB to 2,097,152,000 bytes");
    const std::vector<std::uint8_t> stream = vantrel::xpress::CompressBuffer(
        reinterpret_cast<const std::uint8_t*>(program.data()), program.size());
    const std::string header =
        vantrel::BuildPackedEntryHeader(static_cast<std::uint32_t>(program.size()));
    const std::uint64_t entrySize = header.size() + stream.size();
    if (entrySize > vantrel::kMaxPackedEntrySize)
        throw std::runtime_error("the packed main program is too large");

    std::ofstream out(installerPath, std::ios::binary | std::ios::app);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char*>(stream.data()),
              static_cast<std::streamsize>(stream.size()));
    const std::string tail = vantrel::BuildArchiveTail(installer.size(), entrySize);
    out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    if (!out.flush())
        throw std::runtime_error(std::string("cannot write ") + installerPath);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || std::string(argv[1]) != "append") {
        std::fputs("usage: vantrel-pack append INSTALLER MAIN_PROGRAM\n", stderr);
        return 2;
    }
    try {
        AppendArchive(argv[2], argv[3]);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vantrel-pack: %s\n", error.what());
        return 1;
    }
}
