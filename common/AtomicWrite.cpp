#include "common/AtomicWrite.h"

#include <windows.h>

#include <algorithm>

#include "common/Error.h"
#include "common/FileSystemError.h"

namespace vantrel {

UniqueFile CreateNewWriteThrough(const std::wstring& temporary) {
    return UniqueFile(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
}

void WriteFileAtomically(const std::wstring& target, const void* bytes, std::uint64_t length,
                         const AtomicWriteRules& rules) {
    const std::wstring temporary = rules.temporaryPath(target);
    UniqueFile file = rules.createTemporary(temporary);
    if (!file)
        throw Error(rules.cannotCreate);

    bool done = true;
    const auto* next = static_cast<const unsigned char*>(bytes);
    for (std::uint64_t remaining = length; done && remaining > 0;) {
        const DWORD piece =
            static_cast<DWORD>(std::min<std::uint64_t>(remaining, kAtomicWritePiece));
        DWORD written = 0;
        done = WriteFile(file.get(), next, piece, &written, nullptr) && written == piece;
        next += piece;
        remaining -= piece;
    }
    // The rename may only count once the bytes are on the disk: a power cut
    // must not leave the target's name over a torn file.
    done = done && FlushFileBuffers(file.get());
    done = done && CloseHandle(file.release());
    done = done && MoveFileExW(temporary.c_str(), target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (done)
        return;
    file.reset();
    if (!DeleteFileW(temporary.c_str()) && rules.reportStrayTemporary) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND)
            throw FileSystemError("remove", error, temporary);
    }
    throw Error(rules.cannotComplete);
}

}  // namespace vantrel
