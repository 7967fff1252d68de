// A whole file mapped read-only on the host, for the patch decoder, which
// reads its source only through such a mapping; the publisher and the patch
// tool share it.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>

#include "common/Error.h"

namespace vantreltools {

class MappedFile {
  public:
    explicit MappedFile(const std::filesystem::path& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw vantrel::Error("Cannot open " + ("\"" + path.string() + "\"") + ": " +
                                 std::strerror(errno) + ".");
        struct stat status {};
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            ::close(fd);
            throw vantrel::Error("Cannot read " + ("\"" + path.string() + "\"") +
                                 ": not a regular file.");
        }
        size_ = static_cast<std::size_t>(status.st_size);
        if (size_ > 0) {
            void* view = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (view == MAP_FAILED) {
                const int error = errno;
                ::close(fd);
                throw vantrel::Error("Cannot read " + ("\"" + path.string() + "\"") + ": " +
                                     std::strerror(error) + ".");
            }
            view_ = static_cast<const std::uint8_t*>(view);
        }
        ::close(fd);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile() {
        if (view_ != nullptr)
            ::munmap(const_cast<std::uint8_t*>(view_), size_);
    }

    std::span<const std::uint8_t> Bytes() const { return {view_, size_}; }

  private:
    const std::uint8_t* view_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace vantreltools
