// The manifests the publisher reads and writes: the release folder's signed
// release manifest is checked as a client installing the release would, and
// the update manifest is written and then read back by the client's parser.
#pragma once

#include <map>
#include <string>

#include "tools/publish/ReleaseFolder.h"
#include "tools/sign/SigningKey.h"

namespace vantreltools {

// The release's version, once its manifest passed every client check.
std::string CheckReleaseManifest(const FolderListing& listing, const PrivateKey& key,
                                 const std::string& edition, Digests& digests);
void CheckVersions(const std::string& version, const std::string& minimum);
// The files an update lists, checked from their sizes alone, before any of
// them that the release manifest does not list is read.
void CheckUpdateFiles(const std::map<std::string, ReleaseFile>& files);

struct SignedText {
    std::string text;
    std::string signature;
};
// The update manifest "latest.dat" of the files, signed, and refused when a
// client would refuse it.
SignedText WriteUpdateManifest(const std::string& version, const std::string& minimum,
                               const std::string& edition,
                               const std::map<std::string, ReleaseFile>& updateFiles,
                               const PrivateKey& key, Digests& digests);

}  // namespace vantreltools
