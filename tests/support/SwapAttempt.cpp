#include "tests/support/SwapAttempt.h"

#include "common/CommandLine.h"
#include "common/Paths.h"
#include "tests/support/TestSupport.h"

namespace vantreltest {

namespace {

DWORD Probe(const std::wstring& arguments) {
    return RunProcess(vantrel::QuoteArgument(ProgramFolder() + L"\\file-probe.exe") + L" " +
                      arguments);
}

DWORD ProbeRename(const std::wstring& from, const std::wstring& to) {
    return Probe(L"rename " + vantrel::QuoteArgument(from) + L" " + vantrel::QuoteArgument(to));
}

}  // namespace

SwapAttempt::SwapAttempt(const std::wstring& program, const std::wstring& planted, bool folderToo)
    : program_(program), aside_(program + L".aside") {
    // The staged file is this process's own; only the moves are the other's.
    const std::wstring staged = program + L".planted";
    CopyFileW(planted.c_str(), staged.c_str(), FALSE);
    renameAside = ProbeRename(program, aside_);
    if (renameAside == 0) {
        // The name is the other's already: its program is what starts.
        ProbeRename(staged, program);
    } else {
        aside_.clear();
        replace = ProbeRename(staged, program);
    }
    DeleteFileW(staged.c_str());
    write = Probe(L"write " + vantrel::QuoteArgument(program));
    if (folderToo) {
        const std::wstring folder = vantrel::ParentFolder(program);
        renameFolder = ProbeRename(folder, folder + L"-moved");
        if (renameFolder == 0) {
            folder_ = folder;
            movedFolder_ = folder + L"-moved";
        }
    }
}

SwapAttempt::~SwapAttempt() {
    if (!folder_.empty())
        MoveFileExW(movedFolder_.c_str(), folder_.c_str(), 0);
    if (!aside_.empty())
        MoveFileExW(aside_.c_str(), program_.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace vantreltest
