#include "setup/payload/PayloadVerification.h"

#include <deque>
#include <string>

#include "BuildSettings.h"
#include "common/Digest.h"
#include "common/DigestChecks.h"
#include "common/Error.h"
#include "common/Hex.h"
#include "common/WorkPool.h"
#include "common/ReleaseManifest.h"
#include "common/Signature.h"
#include "setup/InstallerMessages.h"
#include "setup/payload/Payload.h"

namespace vantrel {

namespace {

constexpr std::uint32_t kReleaseManifestId = 364;
constexpr std::uint32_t kReleaseSignatureId = 365;

// Each payload is hashed once per process and later checks reuse the digest:
// the bytes behind a view never change while the process has them, and a
// photo pack's digest was taken through the handle that still shuts writers
// out. Empty when it must be worked out.
std::string KnownDigest(const PayloadView& view) {
    return view.digest ? *view.digest : std::string();
}

void Remember(const PayloadView& view, const std::string& digest) {
    if (view.digest)
        *view.digest = digest;
}

std::string HashView(const PayloadView& view) {
    return Sha256Hex(view.data, view.size, kInstallerDigest);
}

std::string DigestOf(const PayloadView& view) {
    std::string digest = KnownDigest(view);
    if (digest.empty()) {
        digest = HashView(view);
        Remember(view, digest);
    }
    return digest;
}

// Queues the comparison of a payload's digest with the expected text; an
// unknown digest is worked out on the pool.
void CheckDigest(DigestChecks& checks, const PayloadView& view, std::string_view expected,
                 const char* mismatch) {
    auto judge = [view, expected, mismatch](const std::string& digest) {
        Remember(view, digest);
        if (digest != expected)
            throw Error(mismatch);
    };
    if (std::string known = KnownDigest(view); !known.empty())
        checks.AddKnown(std::move(known), std::move(judge));
    else
        checks.Add([view] { return HashView(view); }, std::move(judge));
}

// The packs' first candidates, checked on a pool of their own while the
// files before them are: a check opens and hashes a local file and changes
// nothing, so it may run early; the choice takes it up in the pack's turn.
class PackPrechecks {
  public:
    explicit PackPrechecks(bool includePhotoPacks) : pool_(HashingThreads()) {
        if (!includePhotoPacks)
            return;
        const PhotoPackSources& sources = ProcessPhotoPackSources();
        for (const PhotoPackEntry& entry : PhotoPackTable()) {
            const std::wstring path = FirstLocalCandidate(entry, sources);
            if (path.empty() || PhotoPackMapped(entry.resourceId))
                continue;
            Precheck& precheck = prechecks_.emplace_back();
            precheck.resourceId = entry.resourceId;
            precheck.job =
                pool_.Submit([&precheck, path, &entry] { precheck.pack = CheckPack(path, entry); });
        }
    }

    // Waits for the pack's check; its failure comes here, in the pack's turn.
    CheckedPack* For(std::uint32_t resourceId) {
        for (Precheck& precheck : prechecks_) {
            if (precheck.resourceId == resourceId) {
                pool_.Wait(precheck.job);
                return &precheck.pack;
            }
        }
        return nullptr;
    }

  private:
    struct Precheck {
        std::uint32_t resourceId = 0;
        std::size_t job = 0;
        CheckedPack pack;
    };
    std::deque<Precheck> prechecks_;  // elements stay where they are while jobs fill them
    // Last, so that its threads have stopped before the checks they fill go.
    WorkPool pool_;
};

void VerifyCatalogue(bool includePhotoPacks, const char* damaged) {
    PackPrechecks prechecks(includePhotoPacks);
    DigestChecks checks;
    for (const PayloadEntry& entry : PayloadCatalogue()) {
        const bool pack = IsPhotoPackId(entry.resourceId);
        if (pack) {
            if (!includePhotoPacks)
                continue;
            // Fetching a pack may download it: only once every earlier file
            // has passed, as when the files are checked one after another.
            checks.Settle();
        }
        // GetPayload stays on this thread (it is not for two at once); its
        // failure comes after the verdicts of every earlier file.
        try {
            const PayloadView view =
                pack ? GetPhotoPack(entry.resourceId, prechecks.For(entry.resourceId))
                     : GetPayload(entry.resourceId);
            CheckDigest(checks, view, entry.expectedDigest, damaged);
        } catch (...) {
            checks.Settle();
            throw;
        }
    }
    checks.Settle();
}

void VerifySignature(const std::string& manifestDigestHex, const PayloadView& signatureText) {
    const std::string digest = DecodeHex(manifestDigestHex, kInstallerHex);
    switch (
        BuiltInReleaseKey(kInstallerSignature)
            .CheckDigest(digest, std::string_view(reinterpret_cast<const char*>(signatureText.data),
                                                  signatureText.size))) {
        case SignatureVerdict::kValid:
            return;
        case SignatureVerdict::kNoProvider:
            throw Error("Cannot verify official package signature.");
        case SignatureVerdict::kInvalid:
            break;
    }
    throw Error("This package does not have an official Vantrel release signature.");
}

}  // namespace

void VerifyFullPayload() {
    VerifyCatalogue(true, "Setup payload is damaged. Copy/download setup again.");
    VerifySignedRelease(false);
}

void VerifyEmbeddedPayload() {
    VerifyCatalogue(false, "Compact setup payload is damaged.");
    VerifySignedRelease(true);
}

void VerifySignedRelease(bool withoutNetwork, PayloadReader read) {
    const PayloadView manifestView = read(kReleaseManifestId);
    const PayloadView signatureView = read(kReleaseSignatureId);
    if (manifestView.size > kMaxReleaseManifestSize || signatureView.size != kSignatureHexLength)
        throw Error("Invalid signed release package.");
    VerifySignature(DigestOf(manifestView), signatureView);

    const std::string_view manifest(reinterpret_cast<const char*>(manifestView.data),
                                    manifestView.size);
    const std::vector<std::string_view> lines = SplitManifestLines(manifest);
    const std::optional<ReleaseHeader> header = ReadReleaseHeader(lines);
    if (!header || header->version != settings::kVersion)
        throw Error("Wrong signed package version.");
    // Every manifest of this release names its edition on line 3.
    if (header->firstEntry != 3 || header->edition != settings::kEdition)
        throw Error("This package belongs to a different Vantrel edition.");
    if (lines.size() == 3)
        throw Error("Incomplete signed Vantrel package.");

    DigestChecks checks;
    for (std::size_t i = 3; i < lines.size(); ++i) {
        PayloadView view{};
        // Every failure of a line comes after the verdicts of the lines before it.
        try {
            const std::optional<ManifestEntry> line = SplitEntryLine(lines[i]);
            if (!line)
                throw Error("Invalid protected release entry.");
            const PayloadEntry* entry = FindPayloadEntryByName(line->name);
            if (!entry)
                throw Error("Unknown signed software file.");
            if (withoutNetwork && IsPhotoPackId(entry->resourceId)) {
                if (line->digest != entry->expectedDigest)
                    throw Error("Photo pack declaration differs from the signed release.");
                continue;
            }
            view = read(entry->resourceId);
            CheckDigest(checks, view, line->digest,
                        "Signed software file was changed inside the installer.");
        } catch (...) {
            checks.Settle();
            throw;
        }
    }
    checks.Settle();
    if (lines.size() - 3 != SignedEntryCount())
        throw Error("Incomplete signed Vantrel package.");
}

}  // namespace vantrel
