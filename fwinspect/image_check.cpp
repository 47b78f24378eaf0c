#include "image_check.h"

#include <cstring>
#include <mutex>
#include <string>

#include "compressed_scan.h"
#include "firmware_trailer.h"
#include "plain_scan.h"
#include "utf16_text.h"

namespace kelmora::fwinspect {

namespace {

std::mutex g_imageLock;
alignas(4096) uint8_t ImageBuffer[kImageBufferSize];
// How much of ImageBuffer the last call filled: clearing that much leaves the
// whole buffer zero, without touching pages that were never used.
size_t g_imageUsed = 0;

}  // namespace

int32_t InspectImage(ImageSource& source, NameText& name, VersionRecord& record) {
    std::lock_guard lock(g_imageLock);
    int64_t length = source.Length();
    if (length < 0)
        return kOtherFailure;
    if (static_cast<uint64_t>(length) < kMinImageSize)
        return kTooShort;

    std::memset(ImageBuffer, 0, g_imageUsed);
    g_imageUsed = 0;
    uint8_t trailerBytes[kTrailerSize];
    if (source.ReadAt(length - kTrailerSize, trailerBytes, kTrailerSize) != kTrailerSize)
        return kTrailerUnread;
    FirmwareTrailer trailer = ReadFirmwareTrailer(trailerBytes);
    if (trailer.magic != kTrailerMagic)
        return kBadMagic;

    size_t wanted = static_cast<uint64_t>(length) < kImageBufferSize ? length : kImageBufferSize;
    // A read that fails part way leaves the rest zero; only what was read is scanned.
    size_t read = source.ReadAt(0, ImageBuffer, wanted);
    g_imageUsed = read;

    if (IsPlainCpuType(trailer.cpuType)) {
        ScanPlainImage(ImageBuffer, read, name, record);
    } else {
        size_t body = read > kCompressedBodyOffset ? read - kCompressedBodyOffset : 0;
        ScanCompressedImage(ImageBuffer + kCompressedBodyOffset, body, name, record);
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
