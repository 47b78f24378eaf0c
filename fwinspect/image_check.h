// The library's worker: trailer check, CPU type and version of one image file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image_source.h"
#include "version_record.h"

namespace kelmora::fwinspect {

// Results other than a CPU type.
constexpr int32_t kBadMagic = -3;
constexpr int32_t kTooShort = -5;
constexpr int32_t kTrailerUnread = -6;
constexpr int32_t kOpenFailed = -7;
constexpr int32_t kOtherFailure = -99;

// The one process-wide buffer the image is read into. A larger file is read
// in part: its first 32 MiB are scanned, its trailer is read from its end.
constexpr size_t kImageBufferSize = 0x2000000;

// Checks the image's length and trailer, reads the image into the image
// buffer and scans it as its CPU type demands. Returns the CPU type (0 to 255)
// with the outputs set, or a negative result with the outputs untouched.
// Serialised: one call at a time uses the image buffer.
int32_t InspectImage(ImageSource& source, NameText& name, VersionRecord& record);

// The exported function's worker, with its parameter list.
int32_t qorvelCPUtypeCheck_test(const char16_t* fileName, char16_t* fw_name, uint32_t fw_name_size,
                                uint32_t* fw_ver, char16_t* sub_ver);

}  // namespace kelmora::fwinspect
