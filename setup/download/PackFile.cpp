#include "setup/download/PackFile.h"

#include "common/Digest.h"
#include "common/RelativeFiles.h"

namespace vantrel {

// FILE_FLAG_OPEN_REPARSE_POINT makes a link show itself instead of its target,
// so the attribute check below can refuse it.
UniqueFile OpenPackForReading(const std::wstring& path) {
    return UniqueFile(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

bool ReadFileSize(HANDLE file, std::uint64_t& size) {
    LARGE_INTEGER value;
    if (!GetFileSizeEx(file, &value) || value.QuadPart < 0)
        return false;
    size = static_cast<std::uint64_t>(value.QuadPart);
    return true;
}

bool SeekTo(HANDLE file, std::uint64_t offset) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) != FALSE;
}

bool TruncateToEmpty(HANDLE file) {
    return SeekTo(file, 0) && SetEndOfFile(file);
}

CheckedPack CheckPack(const std::wstring& path, const PhotoPackEntry& entry) {
    CheckedPack pack;
    pack.path = path;
    pack.file = OpenPackForReading(path);
    if (!pack.file || !IsRegularFile(pack.file.get())) {
        pack.file.reset();
        return pack;
    }
    std::uint64_t size = 0;
    pack.sizeMatches = ReadFileSize(pack.file.get(), size) && size == entry.size;
    if (pack.sizeMatches)
        pack.digest = Sha256FileHex(pack.file.get(), kPhotoPackDigest);
    return pack;
}

bool Matches(const CheckedPack& pack, const PhotoPackEntry& entry) {
    return pack.file && pack.sizeMatches && pack.digest == entry.expectedDigest;
}

bool VerifyPhotoPackFile(const std::wstring& path, const PhotoPackEntry& entry) {
    return Matches(CheckPack(path, entry), entry);
}

ChosenPack Chosen(std::wstring path, CheckedPack pack) {
    return {std::move(path), std::move(pack.file), std::move(pack.digest)};
}

}  // namespace vantrel
