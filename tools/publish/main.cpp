// vantrel-publish: makes or extends the update server's tree from a release
// folder.
//
//   vantrel-publish KEY.pem --minimum M --out DIR [--delta-from EARLIER_FOLDER]... RELEASE_FOLDER
//
// writes DIR/<edition>/latest.dat and latest.sig and DIR/objects/<digest> for
// every update file of the release; objects already in DIR are kept. With
// --delta-from, patches against each earlier release folder too, and the
// signed patch index DIR/<edition>/deltas.dat and deltas.sig, and a line
// "Patch for NAME from EARLIER_FOLDER: OBJECT" for each patch. A folder
// that a client would refuse is refused with a sentence on the error stream
// and nothing is written. Exit code 0 on success, 1 on refusal, 2 on a wrong
// command line.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/publish/Publish.h"

namespace {

int Usage() {
    std::fputs(
        "usage: vantrel-publish KEY.pem --minimum M --out DIR [--delta-from EARLIER_FOLDER]... "
        "RELEASE_FOLDER\n",
        stderr);
    return 2;
}

int Run(const std::vector<std::string>& args) {
    vantreltools::PublishRequest request;
    request.edition = VANTREL_EDITION;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--minimum" && hasValue)
            request.minimum = args[++i];
        else if (args[i] == "--out" && hasValue)
            request.out = args[++i];
        else if (args[i] == "--delta-from" && hasValue)
            request.deltaFrom.push_back(args[++i]);
        else
            positional.push_back(args[i]);
    }
    if (positional.size() != 2 || request.minimum.empty() || request.out.empty())
        return Usage();
    request.key = positional[0];
    request.release = positional[1];

    const vantreltools::PublishResult result = vantreltools::Publish(request);
    std::printf("Published %s (minimum %s): %zu files, %zu new objects in %s.\n",
                result.version.c_str(), request.minimum.c_str(), result.files, result.newObjects,
                request.out.string().c_str());
    if (!request.deltaFrom.empty())
        std::printf("Patches: %zu, %llu bytes in place of %llu bytes of whole files.\n",
                    result.patches, static_cast<unsigned long long>(result.patchBytes),
                    static_cast<unsigned long long>(result.patchedFileBytes));
    for (const vantreltools::PublishedPatch& patch : result.patchList)
        std::printf("Patch for %s from %s: %s\n", patch.name.c_str(), patch.from.string().c_str(),
                    patch.object.c_str());
    for (const std::string& name : result.leftOut)
        std::printf("Left out, not an update file: %s\n", name.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vantrel-publish: %s\n", error.what());
        return 1;
    } catch (...) {
        std::fputs("vantrel-publish: an unexpected failure.\n", stderr);
        return 1;
    }
}
