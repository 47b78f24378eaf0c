#include "image_check.h"

#include <sys/mman.h>

#include <cstring>
#include <mutex>
#include <string>

#include "compressed_scan.h"
#include "firmware_trailer.h"
#include "plain_scan.h"
#include "utf16_text.h"

namespace kelmora::fwinspect {

namespace {

// ImageBuffer, the process-wide image buffer, mapped on first use and unmapped when the
// library is unloaded. Transparent huge pages where the system allows them:
// with 4 KiB pages, the first read of a 32 MiB image spends most of its time
// in 8192 page faults.
class ImageBufferMapping {
  public:
    ~ImageBufferMapping() {
        if (base_)
            munmap(base_, kMappedSize);
        // a call that still comes in (from a thread outliving the library's
        // statics) maps a fresh buffer instead of using the unmapped one
        base_ = nullptr;
        buffer_ = nullptr;
    }
    // nullptr when the memory cannot be had.
    uint8_t* Get() {
        if (!base_) {
            void* p = mmap(nullptr, kMappedSize, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (p == MAP_FAILED)
                return nullptr;
            base_ = p;
            auto aligned = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
            buffer_ = reinterpret_cast<uint8_t*>(aligned);
            madvise(buffer_, kImageBufferSize, MADV_HUGEPAGE);
        }
        return buffer_;
    }

  private:
    static constexpr uintptr_t kHugePage = 0x200000;
    static constexpr size_t kMappedSize = kImageBufferSize + kHugePage;
    void* base_ = nullptr;
    uint8_t* buffer_ = nullptr;
};

std::mutex g_imageLock;
ImageBufferMapping g_imageBuffer;
// How much of the image buffer the last call filled: clearing that much
// leaves the whole buffer zero, without touching pages that were never used.
size_t g_imageUsed = 0;

}  // namespace

int32_t InspectImage(ImageSource& source, NameText& name, VersionRecord& record) {
    std::lock_guard lock(g_imageLock);
    int64_t length = source.Length();
    if (length < 0)
        return kOtherFailure;
    if (static_cast<uint64_t>(length) < kMinImageSize)
        return kTooShort;

    uint8_t* buffer = g_imageBuffer.Get();
    if (!buffer)
        return kOtherFailure;
    std::memset(buffer, 0, g_imageUsed);
    g_imageUsed = 0;
    uint8_t trailerBytes[kTrailerSize];
    if (source.ReadAt(length - kTrailerSize, trailerBytes, kTrailerSize) != kTrailerSize)
        return kTrailerUnread;
    FirmwareTrailer trailer = ReadFirmwareTrailer(trailerBytes);
    if (trailer.magic != kTrailerMagic)
        return kBadMagic;

    size_t wanted = static_cast<uint64_t>(length) < kImageBufferSize ? length : kImageBufferSize;
    // A read that fails part way leaves the rest zero; only what was read is scanned.
    size_t read = source.ReadAt(0, buffer, wanted);
    g_imageUsed = read;

    if (IsPlainCpuType(trailer.cpuType)) {
        ScanPlainImage(buffer, read, name, record);
    } else {
        size_t body = read > kCompressedBodyOffset ? read - kCompressedBodyOffset : 0;
        ScanCompressedImage(buffer + kCompressedBodyOffset, body, name, record);
    }
    return trailer.cpuType;
}

int32_t qorvelCPUtypeCheck_test(const char16_t* fileName, char16_t* fw_name,
                                uint32_t /*fw_name_size*/, uint32_t* fw_ver, char16_t* sub_ver) {
    try {
        std::string path;
        if (!fileName || !Utf16ToPath(fileName, path))
            return kOpenFailed;
        ImageFile file;
        switch (file.Open(path)) {
            case ImageFile::OpenResult::kOk:
                break;
            case ImageFile::OpenResult::kCannotOpen:
                return kOpenFailed;
            case ImageFile::OpenResult::kOtherFailure:
                return kOtherFailure;
        }
        NameText name{};
        VersionRecord record{};
        int32_t result = InspectImage(file, name, record);
        if (result < 0)
            return result;
        if (fw_name)
            CopyToUtf16(name, fw_name);
        if (fw_ver)
            *fw_ver = record.version;
        if (sub_ver)
            CopyToUtf16(record.suffix, sub_ver);
        return result;
    } catch (...) {
        // Only memory exhaustion can throw here; nothing crosses the C boundary.
        return kOtherFailure;
    }
}

}  // namespace kelmora::fwinspect
