// A second updater process for the tests: one check run on a folder, as the
// window starts it, with the download cache given.
//   update-runner FOLDER CACHE
// Writes the run's failure sentence to standard error (nothing when the run
// succeeded). Exit code 0 when it succeeded, 1 when it failed, 2 for wrong
// arguments.
#include <cstdio>
#include <string>

#include "common/Text.h"
#include "updater/engine/UpdateRun.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3)
        return 2;
    vantrel::UpdateSession session;
    session.installationFolder = argv[1];
    session.cacheFolder = argv[2];
    vantrel::UpdateRunResult result;
    // Only the result counts here: the status texts go nowhere.
    vantrel::RunUpdate(
        session, false, [](const std::wstring&) {}, result);
    if (result.failed && result.message.empty())
        return 2;
    const std::string sentence = vantrel::WideToUtf8(result.message);
    std::fwrite(sentence.data(), 1, sentence.size(), stderr);
    return result.failed ? 1 : 0;
}
