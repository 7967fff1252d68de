// The update publisher: turns a release folder into the update server's tree.
//
// A release folder holds every file of one release under its installed name,
// with its signed release manifest pair. The tree gets OUT/<edition>/latest.dat
// and latest.sig, signed with the release key and listing every file of the
// folder that the update file-name rule allows, and OUT/objects/<digest> for
// each of them. Objects already present are kept, so one tree serves every
// release published into it.
//
// With earlier release folders to patch from, each file of the release whose
// content differs from the file of the same name there also gets a patch
// against it, made by the xdelta3 program, kept only when smaller than half of
// the whole file, and stored as OUT/objects/<digest of the patch>; the signed
// patch index OUT/<edition>/deltas.dat and deltas.sig lists them.
//
// A folder that a client would refuse is refused before anything is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vantreltools {

struct PublishRequest {
    std::filesystem::path key;  // PEM private key of the release-signing key
    std::string minimum;        // lowest installed version that may take the update
    std::filesystem::path out;
    std::filesystem::path release;
    std::string edition;                             // the edition the programs were built for
    std::vector<std::filesystem::path> deltaFrom{};  // earlier release folders
};

// A patch of the tree: the object a client fetches to rebuild the file from
// its copy of the earlier release.
struct PublishedPatch {
    std::string name;
    std::filesystem::path from;
    std::string object;
};

struct PublishResult {
    std::string version;  // from the release manifest
    std::size_t files = 0;
    std::size_t newObjects = 0;
    std::vector<std::string> leftOut;       // files of the folder no update may carry
    std::size_t patches = 0;                // entries of the patch index
    std::vector<PublishedPatch> patchList;  // the same entries, by file
    std::uint64_t patchBytes = 0;           // their patch sizes together
    std::uint64_t patchedFileBytes = 0;     // the sizes of the files they rebuild
};

// Throws std::runtime_error with a sentence saying what is wrong.
PublishResult Publish(const PublishRequest& request);

}  // namespace vantreltools
