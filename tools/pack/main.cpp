// vantrel-pack: appends the setup archive to a linked installer, and checks
// the certificate table of a signed program.
//
//   vantrel-pack append INSTALLER MAIN_PROGRAM
//   vantrel-pack check-signature PROGRAM...
//
// append compresses the main program into the buffer-mode LZ77+Huffman
// stream, prefixes "VLP1" and its size, and appends it to INSTALLER, after
// the zero bytes that make the archive end on an 8-byte boundary, followed by
// the index and the footer. The installer is signed afterwards; its
// certificate table is then the only thing after the footer.
//
// check-signature refuses a program whose certificate table holds anything
// beside one signature and its alignment (tools/pack/SignatureCheck.h).
// Exit code 0 on success, 1 on a refusal, 2 on a wrong command line.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Error.h"
#include "setup/payload/ArchiveFormat.h"
#include "tools/pack/SignatureCheck.h"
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
    if (vantrel::FindCertificateTable(reinterpret_cast<const std::uint8_t*>(installer.data()),
                                      installer.size()))
        throw std::runtime_error("the installer is signed already: append the archive first");
    if (program.size() < vantrel::kMinUnpackedSize || program.size() > vantrel::kMaxUnpackedSize)
        throw std::runtime_error("the main program must be 64 KiB to 2,097,152,000 bytes");
    const std::vector<std::uint8_t> stream = vantrelxpress::CompressBuffer(
        reinterpret_cast<const std::uint8_t*>(program.data()), program.size());
    const std::string header =
        vantrel::BuildPackedEntryHeader(static_cast<std::uint32_t>(program.size()));
    const std::uint64_t entrySize = header.size() + stream.size();
    if (entrySize > vantrel::kMaxPackedEntrySize)
        throw std::runtime_error("the packed main program is too large");

    const std::uint64_t padding = vantrel::ArchiveAlignmentPadding(installer.size(), entrySize);
    std::ofstream out(installerPath, std::ios::binary | std::ios::app);
    out.write(std::string(padding, '\0').data(), static_cast<std::streamsize>(padding));
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char*>(stream.data()),
              static_cast<std::streamsize>(stream.size()));
    const std::string tail = vantrel::BuildArchiveTail(installer.size() + padding, entrySize);
    out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    if (!out.flush())
        throw std::runtime_error(std::string("cannot write ") + installerPath);
}

// Every program is checked, and each refusal named, before the exit code.
int CheckSignatures(int count, char** programs) {
    int result = 0;
    for (int i = 0; i < count; ++i) {
        try {
            const std::string bytes = ReadAll(programs[i]);
            vantreltools::CheckSignatureTable(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                              bytes.size());
        } catch (const std::exception& error) {
            std::fprintf(stderr, "vantrel-pack: %s: %s\n", programs[i], error.what());
            result = 1;
        }
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "check-signature" && argc > 2)
        return CheckSignatures(argc - 2, argv + 2);
    if (command != "append" || argc != 4) {
        std::fputs(
            "usage: vantrel-pack append INSTALLER MAIN_PROGRAM\n"
            "       vantrel-pack check-signature PROGRAM...\n",
            stderr);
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
