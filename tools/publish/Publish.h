// The update publisher: turns a release folder into the update server's tree.
//
// A release folder holds every file of one release under its installed name,
// with its signed release manifest pair. The tree gets OUT/<edition>/latest.dat
// and latest.sig, signed with the release key and listing every file of the
// folder that the update file-name rule allows, and OUT/objects/<digest> for
// each of them. Objects already present are kept, so one tree serves every
// release published into it.
//
// A folder that a client would refuse is refused before anything is written.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace vantreltools {

struct PublishRequest {
    std::filesystem::path key;  // PEM private key of the release-signing key
    std::string minimum;        // lowest installed version that may take the update
    std::filesystem::path out;
    std::filesystem::path release;
    std::string edition;  // the edition the programs were built for
};

struct PublishResult {
    std::string version;  // from the release manifest
    std::size_t files = 0;
    std::size_t newObjects = 0;
    std::vector<std::string> leftOut;  // files of the folder no update may carry
};

// Throws std::runtime_error with a sentence saying what is wrong.
PublishResult Publish(const PublishRequest& request);

}  // namespace vantreltools
