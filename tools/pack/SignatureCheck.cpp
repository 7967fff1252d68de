#include "tools/pack/SignatureCheck.h"

#include <optional>

#include "common/Error.h"
#include "setup/payload/ArchiveFormat.h"

namespace vantreltools {

namespace {

using vantrel::ReadLittleEndian;

constexpr std::uint64_t kEntryHeaderSize = 8;  // dwLength, wRevision, wCertificateType
constexpr std::uint64_t kRevision2 = 0x0200;
constexpr std::uint64_t kPkcsSignedData = 0x0002;
constexpr std::uint64_t kTableAlignment = 8;
constexpr std::uint8_t kDerSequence = 0x30;

constexpr char kNotOneSignature[] =
    "The certificate table does not hold exactly one PKCS#7 signature: sign the program again "
    "from its unsigned build.";

// The length of the DER element at [at, end), header included; nothing when
// it is not a definite-length sequence that fits.
std::optional<std::uint64_t> DerSequenceLength(const std::uint8_t* at, std::uint64_t available) {
    if (available < 2 || at[0] != kDerSequence)
        return std::nullopt;
    std::uint64_t header = 2;
    std::uint64_t content = at[1];
    if (at[1] & 0x80) {
        // Long form: the low bits count the length bytes. 0x80 alone is BER's
        // indefinite length, which DER does not have.
        const std::uint64_t count = at[1] & 0x7F;
        if (count == 0 || count > 4 || available < 2 + count)
            return std::nullopt;
        content = 0;
        for (std::uint64_t i = 0; i < count; ++i)
            content = content << 8 | at[2 + i];
        header += count;
    }
    if (content > available - header)
        return std::nullopt;
    return header + content;
}

}  // namespace

void CheckSignatureTable(const std::uint8_t* file, std::uint64_t fileSize) {
    const std::optional<vantrel::CertificateTable> table =
        vantrel::FindCertificateTable(file, fileSize);
    if (!table)
        throw vantrel::Error(
            "The program has no certificate table at its end: sign it after everything else is "
            "appended to it.");
    const std::uint8_t* entry = file + table->offset;
    if (table->size < kEntryHeaderSize)
        throw vantrel::Error(kNotOneSignature);
    const std::uint64_t length = ReadLittleEndian(entry, 4);
    if (length < kEntryHeaderSize || length > table->size ||
        ReadLittleEndian(entry + 4, 2) != kRevision2 ||
        ReadLittleEndian(entry + 6, 2) != kPkcsSignedData)
        throw vantrel::Error(kNotOneSignature);
    const std::optional<std::uint64_t> signature =
        DerSequenceLength(entry + kEntryHeaderSize, length - kEntryHeaderSize);
    if (!signature)
        throw vantrel::Error(kNotOneSignature);

    // After the signature: the zero bytes that end the table on its 8-byte
    // boundary, inside the entry or after it, and nothing else.
    const std::uint64_t used = kEntryHeaderSize + *signature;
    bool onlyZeros = table->size - used < kTableAlignment;
    for (std::uint64_t i = used; onlyZeros && i < table->size; ++i)
        onlyZeros = entry[i] == 0;
    if (!onlyZeros)
        throw vantrel::Error(
            "The certificate table holds data after its signature: sign the program again from "
            "its unsigned build.");
}

}  // namespace vantreltools
