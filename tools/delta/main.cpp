// vantrel-delta: applies an update patch with the updater's own decoder, so
// that a release engineer can check by hand what the publisher made.
//
//   vantrel-delta apply SOURCE PATCH OUTPUT
//
// OUTPUT appears only when the whole patch applied, in one rename; on any
// failure the tool prints one line, exits 1 and leaves no output file.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/Error.h"
#include "tools/common/MappedFile.h"
#include "updater/rules/UpdateManifest.h"
#include "updater/engine/Vcdiff.h"

namespace fs = std::filesystem;

namespace {

std::string Quoted(const fs::path& path) {
    return "\"" + path.string() + "\"";
}

// The temporary file beside the output, removed unless it was renamed.
class PartialOutput {
  public:
    explicit PartialOutput(const fs::path& output) : output_(output) {
        path_ = output;
        path_ += ".delta-partial";
        file_ = std::fopen(path_.c_str(), "wb");
        if (file_ == nullptr)
            throw vantrel::Error("Cannot write " + Quoted(output) + ": " + std::strerror(errno) +
                                 ".");
    }
    PartialOutput(const PartialOutput&) = delete;
    PartialOutput& operator=(const PartialOutput&) = delete;
    ~PartialOutput() {
        if (file_ != nullptr)
            std::fclose(file_);
        if (!committed_) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }

    void Write(std::span<const std::uint8_t> bytes) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
            throw vantrel::Error("Cannot write " + Quoted(output_) + ": " + std::strerror(errno) +
                                 ".");
    }

    void Commit() {
        const int closed = std::fclose(file_);
        file_ = nullptr;
        if (closed != 0)
            throw vantrel::Error("Cannot write " + Quoted(output_) + ".");
        std::error_code code;
        fs::rename(path_, output_, code);
        if (code)
            throw vantrel::Error("Cannot write " + Quoted(output_) + ": " + code.message() + ".");
        committed_ = true;
    }

  private:
    fs::path output_;
    fs::path path_;
    std::FILE* file_ = nullptr;
    bool committed_ = false;
};

int Run(const std::vector<std::string>& args) {
    if (args.size() != 4 || args[0] != "apply") {
        std::fputs("usage: vantrel-delta apply SOURCE PATCH OUTPUT\n", stderr);
        return 2;
    }
    const vantreltools::MappedFile source(args[1]);
    const vantreltools::MappedFile patch(args[2]);
    PartialOutput output(args[3]);
    // No manifest names the target here; the largest file an update may carry bounds it.
    vantrel::ApplyVcdiff(source.Bytes(), patch.Bytes(), vantrel::kMaxUpdateFileSize,
                         [&output](std::span<const std::uint8_t> bytes) { output.Write(bytes); },
                         {});
    output.Commit();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (...) {
        std::fprintf(stderr, "vantrel-delta: %s\n", vantrel::HandledFailureSentence());
        return 1;
    }
}
