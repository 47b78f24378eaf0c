/*
 * Opens a regular file and reads ranges of it by absolute offset, with the destructor closing the
 * descriptor.
 */
#include "image_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kelmora::fwinspect {

ImageFile::~ImageFile() {
    if (fd_ >= 0)
        close(fd_);
}

ImageFile::OpenResult ImageFile::Open(const std::string& path) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0)
        return OpenResult::kCannotOpen;
    struct stat st {};
    if (fstat(fd_, &st) != 0)
        return OpenResult::kOtherFailure;
    // The descriptor stays open on this return until the destructor runs, and length_ stays -1.
    if (!S_ISREG(st.st_mode))
        return OpenResult::kCannotOpen;
    length_ = st.st_size;
    return OpenResult::kOk;
}

size_t ImageFile::ReadAt(uint64_t offset, void* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        // pread may deliver less than asked, so the loop goes on from offset + done. It leaves the
        // file position alone, so reads may come in any order.
        ssize_t n = pread(fd_, static_cast<char*>(buffer) + done, size - done,
                          static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

}  // namespace kelmora::fwinspect
