#include "tools/publish/Publish.h"

#include <map>

#include "tools/publish/ObjectStore.h"
#include "tools/publish/PatchMaker.h"
#include "tools/publish/PublishedManifests.h"
#include "tools/publish/ReleaseFolder.h"
#include "tools/sign/SigningKey.h"
#include "updater/rules/UpdateManifest.h"
#include "updater/rules/UpdateServerNames.h"

namespace vantreltools {

namespace fs = std::filesystem;

PublishResult Publish(const PublishRequest& request) {
    const PrivateKey key = PrivateKey::Load(request.key);
    const FolderListing listing = ListFolder(request.release);

    PublishResult result;
    std::map<std::string, ReleaseFile> updateFiles;
    for (const auto& [name, file] : listing.files) {
        if (vantrel::IsAllowedUpdateFileName(name))
            updateFiles.emplace(name, file);
        else
            result.leftOut.push_back(name);
    }
    Digests digests;
    result.version = CheckReleaseManifest(listing, key, request.edition, digests);
    CheckVersions(result.version, request.minimum);
    CheckUpdateFiles(updateFiles);

    const auto [text, signature] = WriteUpdateManifest(result.version, request.minimum,
                                                       request.edition, updateFiles, key, digests);

    // Objects first, then patches, then the patch index, the manifest pair
    // last: until the pair is replaced, clients see the previous release,
    // whose objects are all still there, and an index for a newer release
    // names no patch of a file they plan.
    const fs::path objects = request.out / vantrel::kObjectsFolderName.narrow;
    const fs::path manifestFolder = request.out / request.edition;
    fs::create_directories(objects);
    fs::create_directories(manifestFolder);
    MadePatches patches;
    std::string indexText;
    std::string indexSignature;
    if (!request.deltaFrom.empty()) {
        MakePatches(request.deltaFrom, updateFiles, digests, objects, patches);
        indexText = PatchIndexText(patches, key, indexSignature);
    }
    for (const auto& [name, file] : updateFiles)
        result.newObjects += StoreObject(file, digests.Of(file), objects) ? 1 : 0;
    for (const MadePatch& patch : patches.list) {
        const fs::path object = objects / patch.entry.patch;
        if (!fs::exists(object)) {
            fs::rename(patch.temporary, object);
            ++result.newObjects;
        }
        ++result.patches;
        result.patchList.push_back({patch.name, patch.from, patch.entry.patch});
        result.patchBytes += patch.entry.size;
        result.patchedFileBytes += patch.targetSize;
    }
    if (!request.deltaFrom.empty()) {
        WriteReplacing(manifestFolder / vantrel::kPatchIndexName.narrow, indexText);
        WriteReplacing(manifestFolder / vantrel::kPatchIndexSignatureName.narrow, indexSignature);
    }
    WriteReplacing(manifestFolder / vantrel::kLatestManifestName.narrow, text);
    WriteReplacing(manifestFolder / vantrel::kLatestSignatureName.narrow, signature);
    result.files = updateFiles.size();
    return result;
}

}  // namespace vantreltools
