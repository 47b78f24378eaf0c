// Where the inspection reads an image from: a file, or a test's stand-in that
// fails on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelmora::fwinspect {

class ImageSource {
  public:
    virtual ~ImageSource() = default;
    // The length in bytes; negative when it cannot be taken.
    virtual int64_t Length() = 0;
    // Reads up to size bytes from offset; returns how many were read before
    // the end of the file or an error.
    virtual size_t ReadAt(uint64_t offset, void* buffer, size_t size) = 0;
};

// A regular file opened read-only. Anything else (a directory, a FIFO, a
// device) counts as a file that cannot be opened: a FIFO would block the
// caller and a directory is no image.
class ImageFile : public ImageSource {
  public:
    enum class OpenResult { kOk, kCannotOpen, kOtherFailure };

    ImageFile() = default;
    ~ImageFile() override;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    OpenResult Open(const std::string& path);
    int64_t Length() override { return length_; }
    size_t ReadAt(uint64_t offset, void* buffer, size_t size) override;

  private:
    int fd_ = -1;
    int64_t length_ = -1;
};

}  // namespace kelmora::fwinspect
