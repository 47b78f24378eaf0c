/*
 * Decodes the magic and CPU type from the trailer bytes and tells plain CPU types from the rest.
 */
#include "firmware_trailer.h"

namespace kelmora::fwinspect {

FirmwareTrailer ReadFirmwareTrailer(const uint8_t (&bytes)[kTrailerSize]) {
    const uint8_t* m = bytes + kMagicOffset;
    // Bytes DE CA FA AD in file order give 0xADFACADE.
    return FirmwareTrailer{
        .magic = uint32_t{m[0]} | uint32_t{m[1]} << 8 | uint32_t{m[2]} << 16 | uint32_t{m[3]} << 24,
        .cpuType = bytes[kCpuTypeOffset],
    };
}

bool IsPlainCpuType(uint8_t cpuType) {
    for (uint8_t t : kPlainCpuTypes)
        if (t == cpuType)
            return true;
    return false;
}

}  // namespace kelmora::fwinspect
