#include "setup/payload/Payload.h"

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "common/Error.h"
#include "setup/payload/SetupArchive.h"

namespace vantrel {

namespace {

PayloadView UnpackedMainProgram() {
    // Installed only after a complete unpack, so a failure leaves nothing
    // behind and the next request unpacks again.
    static std::vector<std::uint8_t> unpacked;
    if (unpacked.empty()) {
        const PackedEntryView packed = FindPackedEntry(TheSetupArchive(), kMainProgramResourceId);
        unpacked = UnpackApplication(packed.data, packed.size);
    }
    return {unpacked.data(), static_cast<std::uint32_t>(unpacked.size())};
}

// The packs this process has mapped: they stay open until the installer ends.
PhotoPackMappings& ProcessPhotoPacks() {
    static PhotoPackMappings mappings;
    return mappings;
}

// Digests of the payloads held in memory, by identifier: resource bytes and
// the unpacked main program never change once this process has them.
std::string* InMemoryDigest(std::uint32_t resourceId) {
    static std::map<std::uint32_t, std::string> digests;
    return &digests[resourceId];
}

PayloadView EmbeddedResource(std::uint32_t resourceId) {
    const HMODULE image = GetModuleHandleW(nullptr);
    const HRSRC resource = FindResourceW(image, MAKEINTRESOURCEW(resourceId), RT_RCDATA);
    if (!resource)
        throw Error("Setup payload is missing.");
    const DWORD size = SizeofResource(image, resource);
    const HGLOBAL loaded = size != 0 ? LoadResource(image, resource) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes)
        throw Error("Cannot read setup payload.");
    return {static_cast<const std::uint8_t*>(bytes), size};
}

}  // namespace

PhotoPackSources& ProcessPhotoPackSources() {
    static PhotoPackSources sources;
    return sources;
}

PayloadView GetPhotoPack(std::uint32_t resourceId, CheckedPack* early) {
    PhotoPackMapping& pack = MapPhotoPack(PhotoPackTable(), resourceId, ProcessPhotoPackSources(),
                                          ProcessPhotoPacks(), early);
    // The mapping's own digest: it goes when ResetPhotoPacks closes the pack.
    return {pack.mapped.Data(), pack.size, &pack.digest};
}

bool PhotoPackMapped(std::uint32_t resourceId) {
    return ProcessPhotoPacks().contains(resourceId);
}

void ResetPhotoPacks() {
    ProcessPhotoPacks().clear();
    ProcessPhotoPackSources() = PhotoPackSources{};
}

PayloadView GetPayload(std::uint32_t resourceId) {
    if (IsPhotoPackId(resourceId))
        return GetPhotoPack(resourceId);
    PayloadView view =
        resourceId == kMainProgramResourceId ? UnpackedMainProgram() : EmbeddedResource(resourceId);
    view.digest = InMemoryDigest(resourceId);
    return view;
}

}  // namespace vantrel
