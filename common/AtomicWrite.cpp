#include "common/AtomicWrite.h"

#include <windows.h>

#include <algorithm>

#include "common/Error.h"
#include "common/UniqueHandle.h"

namespace vantrel {

namespace {

constexpr char kCannotWriteMessage[] = "Cannot write installation files. Choose a writable folder.";
constexpr char kCannotReplaceMessage[] =
    "Cannot replace a file. Close Vantrel Tessivo and try again.";

// Closes (if still open) and deletes the temporary file, then reports.
[[noreturn]] void Abandon(UniqueFile& file, const std::wstring& temporary) {
    file.reset();
    DeleteFileW(temporary.c_str());
    throw Error(kCannotReplaceMessage);
}

// The process identifier keeps the window process and its administrator child
// apart; the same folder keeps the final rename on one volume.
std::wstring TemporaryPath(const std::wstring& target) {
    return target + L".install-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
}

}  // namespace

void WriteFileAtomically(const std::wstring& target, const void* bytes, std::uint64_t length) {
    const std::wstring temporary = TemporaryPath(target);
    // CREATE_NEW: a leftover of the same name belongs to someone else and stays.
    UniqueFile file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
    if (!file)
        throw Error(kCannotWriteMessage);

    const auto* next = static_cast<const unsigned char*>(bytes);
    for (std::uint64_t remaining = length; remaining > 0;) {
        const DWORD piece =
            static_cast<DWORD>(std::min<std::uint64_t>(remaining, kAtomicWritePiece));
        DWORD written = 0;
        if (!WriteFile(file.get(), next, piece, &written, nullptr) || written != piece)
            Abandon(file, temporary);
        next += piece;
        remaining -= piece;
    }
    const bool flushed = FlushFileBuffers(file.get()) != FALSE;
    file.reset();
    if (!flushed)
        Abandon(file, temporary);
    if (!MoveFileExW(temporary.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        Abandon(file, temporary);
}

}  // namespace vantrel
