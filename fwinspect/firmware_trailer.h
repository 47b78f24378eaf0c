// The 37-byte trailer at the end of every firmware image.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelmora::fwinspect {

constexpr size_t kTrailerSize = 37;
constexpr uint32_t kTrailerMagic = 0xADFACADE;
constexpr size_t kMinImageSize = 0x100000;

// Offsets inside the trailer; multi-byte fields are little-endian. The other
// bytes are not read.
constexpr size_t kMagicOffset = 5;
constexpr size_t kCpuTypeOffset = 30;

// CPU types whose images hold their tags in plain bytes; all others carry a
// gzip body from offset 8.
constexpr uint8_t kPlainCpuTypes[] = {176, 177};
constexpr size_t kCompressedBodyOffset = 8;

struct FirmwareTrailer {
    uint32_t magic;
    uint8_t cpuType;
};

FirmwareTrailer ReadFirmwareTrailer(const uint8_t (&bytes)[kTrailerSize]);

bool IsPlainCpuType(uint8_t cpuType);

}  // namespace kelmora::fwinspect
