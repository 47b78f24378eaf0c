/*
 * Builds device records from a raw frame or from the fields of a UDP reply, and derives their map
 * key. Both ways zero the record first and leave the device's MAC in the source bytes of
 * frameHead, so either kind yields the same key for one device, and fields that a UDP reply lacks
 * read as zero.
 */
#include "devlink/device_record.h"

#include "devlink/device_frames.h"

#include <algorithm>
#include <cstring>

namespace kelmora::devlink {

SharedMeomory_t BuildAnswerRecord(const uint8_t* frame, size_t length, int64_t now) {
    SharedMeomory_t record;
    std::memset(&record, 0, sizeof record);
    // frameHead and info are contiguous: the first 170 bytes of the frame.
    CopyFrameZeroFilled(frame, length, record.frameHead, kAnswerFrameSize);
    record.lastSeen = now;
    record.deviceType = kDeviceTypeLink;
    return record;
}

// The pointers must cover whole fields: 16 bytes for each text, 4 for each address. No terminator
// is added to a text that fills all 16 bytes.
SharedMeomory_t BuildUdpRecord(const uint8_t* mac, const uint8_t* model16, const uint8_t* version16,
                               const uint8_t* ipWire, const uint8_t* maskWire,
                               const uint8_t* gatewayWire, int64_t now) {
    SharedMeomory_t record;
    std::memset(&record, 0, sizeof record);
    std::memcpy(record.frameHead + kMacSize, mac, kMacSize);
    std::memcpy(record.info + kOffModel, model16, 16);
    std::memcpy(record.info + kOffVersion, version16, 16);
    std::memcpy(record.info + kOffIpAddr, ipWire, 4);
    std::memcpy(record.info + kOffNetMask, maskWire, 4);
    std::memcpy(record.info + kOffGateway, gatewayWire, 4);
    record.lastSeen = now;
    record.deviceType = kDeviceTypeUdp;
    return record;
}

SharedMeomory_t BuildUdpRecord(const uint8_t* mac, const std::string& model,
                               const std::string& version, const uint8_t* ipWire,
                               const uint8_t* maskWire, const uint8_t* gatewayWire, int64_t now) {
    // The zeroed arrays supply the terminator: a 20-character model gives 15 copied bytes and a
    // zero at index 15.
    uint8_t model16[16] = {}, version16[16] = {};
    std::memcpy(model16, model.data(), std::min<size_t>(model.size(), 15));
    std::memcpy(version16, version.data(), std::min<size_t>(version.size(), 15));
    return BuildUdpRecord(mac, model16, version16, ipWire, maskWire, gatewayWire, now);
}

std::string RecordKey(const SharedMeomory_t& record) {
    return MacText(record.frameHead + kMacSize);
}

}  // namespace kelmora::devlink
