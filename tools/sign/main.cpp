// vantrel-sign: the release-signing tool of the build.
//
//   vantrel-sign keygen DIR                 new key pair: DIR/release-private.pem, DIR/release-public.hex
//   vantrel-sign public-key KEY.pem         print the 144-hex ECCPUBLICBLOB of the key
//   vantrel-sign sign KEY.pem FILE [SIG]    write the signature of FILE (default: FILE with .sig)
//   vantrel-sign verify PUBLICHEX FILE SIG  exit 0 when SIG is a valid signature of FILE
//   vantrel-sign release KEY.pem --version V --edition E --out DIR FILE...
//                                           write DIR/vantrel-release.dat listing FILE... and sign it
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/ReleaseManifest.h"
#include "tools/common/HostFiles.h"
#include "tools/sign/SigningKey.h"

namespace fs = std::filesystem;
using namespace vantreltools;

namespace {

int Usage() {
    std::fputs(
        "usage: vantrel-sign keygen DIR\n"
        "       vantrel-sign public-key KEY.pem\n"
        "       vantrel-sign sign KEY.pem FILE [SIG]\n"
        "       vantrel-sign verify PUBLICHEX FILE SIG\n"
        "       vantrel-sign release KEY.pem --version V --edition E --out DIR FILE...\n",
        stderr);
    return 2;
}

fs::path DefaultSignaturePath(fs::path file) {
    return file.replace_extension(".sig");
}

int Release(const std::vector<std::string>& args) {
    std::string version, edition;
    fs::path out;
    std::vector<fs::path> files;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--version" && hasValue) {
            version = args[++i];
        } else if (args[i] == "--edition" && hasValue) {
            edition = args[++i];
        } else if (args[i] == "--out" && hasValue) {
            out = args[++i];
        } else {
            files.emplace_back(args[i]);
        }
    }
    if (version.empty() || out.empty() || files.empty() ||
        (edition.empty() && !vantrel::IsLegacyReleaseVersion(version)))
        return Usage();
    std::vector<std::pair<std::string, std::string>> entries;
    for (const fs::path& file : files)
        entries.emplace_back(Sha256HexOf(ReadFileBytes(file)), file.filename().string());
    const std::string manifest = vantrel::BuildReleaseManifest(version, edition, entries);
    WriteFileBytes(out / vantrel::kReleaseManifestName.narrow, manifest);
    WriteFileBytes(out / vantrel::kReleaseSignatureName.narrow, SignHex(args[0], manifest));
    return 0;
}

int Run(const std::vector<std::string>& args) {
    if (args.empty())
        return Usage();
    const std::string& command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "keygen" && rest.size() == 1) {
        GenerateKeyPair(rest[0]);
        return 0;
    }
    if (command == "public-key" && rest.size() == 1) {
        std::printf("%s\n", PublicKeyHex(rest[0]).c_str());
        return 0;
    }
    if (command == "sign" && (rest.size() == 2 || rest.size() == 3)) {
        const fs::path signature =
            rest.size() == 3 ? fs::path(rest[2]) : DefaultSignaturePath(rest[1]);
        WriteFileBytes(signature, SignHex(rest[0], ReadFileBytes(rest[1])));
        return 0;
    }
    if (command == "verify" && rest.size() == 3) {
        if (VerifyHex(rest[0], ReadFileBytes(rest[1]), ReadFileBytes(rest[2])))
            return 0;
        std::fputs("vantrel-sign: the signature does not match.\n", stderr);
        return 1;
    }
    if (command == "release" && !rest.empty())
        return Release(rest);
    return Usage();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vantrel-sign: %s\n", error.what());
        return 1;
    }
}
