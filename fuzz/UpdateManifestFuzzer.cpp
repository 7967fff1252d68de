// Feeds arbitrary bytes to the update manifest parser as a manifest that is
// signed for real with a key the fuzzer makes at start, so that parsing goes
// past the signature step. A manifest the parser accepts must satisfy every
// promise of a parsed manifest; anything else traps.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "common/Error.h"
#include "common/ReleaseManifest.h"
#include "tools/sign/SigningKey.h"
#include "updater/rules/UpdateManifest.h"

namespace {

constexpr char kEdition[] = "server-id";

struct Signer {
    vantreltools::PrivateKey key = vantreltools::PrivateKey::Generate();
    std::string publicKeyHex = key.PublicKeyHex();
};

void Require(bool condition) {
    if (!condition)
        __builtin_trap();
}

void CheckPromises(const vantrel::UpdateManifest& manifest, std::string_view text,
                   std::string_view signature) {
    Require(manifest.text == text && manifest.signature == signature);
    Require(text.starts_with("VANTREL-UPDATE-1\nversion=" + manifest.version +
                             "\nminimum=" + manifest.minimum + "\nedition=" + kEdition));
    Require(vantrel::CompareUpdateVersions(manifest.version, manifest.minimum) >= 0);
    Require(!manifest.files.empty() && manifest.files.size() <= vantrel::kMaxUpdateFiles);
    std::set<std::string> lowerCaseNames;
    std::uint64_t total = 0;
    for (const auto& [name, file] : manifest.files) {
        Require(vantrel::IsAllowedUpdateFileName(name) && vantrel::IsSha256Hex(file.digest));
        Require(file.size >= 1 && file.size <= vantrel::kMaxUpdateFileSize);
        Require(lowerCaseNames.insert(vantrel::LowerAsciiLetters(name)).second);
        total += file.size;
    }
    Require(total <= vantrel::kMaxUpdateTotalSize);
    for (std::string_view required : vantrel::kRequiredUpdateFiles)
        Require(manifest.files.contains(std::string(required)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Signer signer;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string signature = signer.key.SignHex(text);
    const auto verify = [](std::string_view message, std::string_view signatureHex) {
        return vantreltools::VerifyHex(signer.publicKeyHex, message, signatureHex);
    };
    try {
        const vantrel::UpdateManifest manifest =
            vantrel::ParseUpdateManifest(text, signature, verify, kEdition);
        CheckPromises(manifest, text, signature);
    } catch (const vantrel::Error&) {
        // A refusal with its sentence is the expected answer to most inputs.
    }
    return 0;
}
