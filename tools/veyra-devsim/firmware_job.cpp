/*
 * Turns a raw Ethernet frame into a FirmwareJob in one pass: fixed header fields, then the target
 * MACs, then the file entries of varying length. A bad length or target list rejects the whole
 * frame, while a bad entry only ends the list and keeps those read before it.
 */
#include "firmware_job.h"

#include "devlink/device_protocol.h"

#include <cstring>

namespace kelmora::devsim {

namespace dl = kelmora::devlink;

std::optional<FirmwareJob> ParseFirmwareJob(const uint8_t* frame, size_t length) {
    if (length < dl::kEthHeaderSize + dl::kFwJobHeaderSize)
        return std::nullopt;
    const uint8_t* p = frame + dl::kEthHeaderSize;
    const size_t payload = length - dl::kEthHeaderSize;
    FirmwareJob job;
    job.command = dl::ReadBe32(p + dl::kOffCommand);
    std::memcpy(job.server.data(), p + 24, 4);
    job.port = uint16_t((p[28] << 8) | p[29]);
    const uint32_t targetBytes = dl::ReadBe32(p + 36);
    // Testing for less than 8 first keeps the unsigned subtraction from wrapping. A value of 20
    // gives (20 - 8) / 6 = 2 targets.
    if (targetBytes < 8 || (targetBytes - 8) % 6 != 0)
        return std::nullopt;
    const size_t n = (targetBytes - 8) / 6;
    size_t at = dl::kFwJobHeaderSize;
    if (n > dl::kFwJobMaxTargets || at + 6 * n > payload)
        return std::nullopt;
    for (size_t i = 0; i < n; ++i, at += 6) {
        Mac mac;
        std::memcpy(mac.data(), p + at, 6);
        job.targets.push_back(mac);
    }
    const size_t count = p[35];
    while (at + 8 <= payload && (count == 0 || job.entries.size() < count)) {
        const uint32_t type = dl::ReadBe32(p + at);
        const uint32_t textLength = dl::ReadBe32(p + at + 4);
        if (textLength == 0 || textLength > payload - at - 8)
            break;  // the zero padding, or an entry cut off
        const char* text = reinterpret_cast<const char*>(p + at + 8);
        // The name ends at the first NUL in its field, but the offset still moves by the full
        // field length.
        job.entries.push_back({type, std::string(text, strnlen(text, textLength))});
        at += 8 + textLength;
    }
    return job;
}

}  // namespace kelmora::devsim
