// The record of one device heard: the last answer's Ethernet header and its
// DeviceInfo payload as received (numbers still big-endian), then bookkeeping.
// Packed, always zero-filled before it is filled and copied whole.
#pragma once

#include "devlink/device_protocol.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelmora::devlink {

// The record the device protocol documents as `_SharedMeomory_t_`; a name that
// begins with an underscore and a capital is reserved in C++, so the code
// spells it SharedMeomory_t.
#pragma pack(push, 1)
struct SharedMeomory_t {
    uint8_t frameHead[kEthHeaderSize];  // destination, source (= device MAC), EtherType
    uint8_t info[kDeviceInfoSize];      // DeviceInfo as received
    uint8_t spare[256];                 // zero
    int64_t lastSeen;                   // seconds since 1970 of the last answer
    int32_t ageSec;                     // 0 in the map; set in snapshot copies
    int32_t deviceType;                 // 0 link-layer answer, 1 UDP specific-type reply
};
#pragma pack(pop)

static_assert(sizeof(SharedMeomory_t) == 442);
static_assert(offsetof(SharedMeomory_t, frameHead) == 0);
static_assert(offsetof(SharedMeomory_t, info) == 14);
static_assert(offsetof(SharedMeomory_t, spare) == 170);
static_assert(offsetof(SharedMeomory_t, lastSeen) == 426);
static_assert(offsetof(SharedMeomory_t, ageSec) == 434);
static_assert(offsetof(SharedMeomory_t, deviceType) == 438);

inline constexpr int32_t kDeviceTypeLink = 0;
inline constexpr int32_t kDeviceTypeUdp = 1;

// Record of a link-layer answer: the first 170 bytes of the frame (missing
// bytes zero), lastSeen = now, deviceType 0.
SharedMeomory_t BuildAnswerRecord(const uint8_t* frame, size_t length, int64_t now);

// Record of a UDP specific-type reply: only the MAC (source bytes of
// frameHead), model, version, address, mask, gateway (wire order, at their
// DeviceInfo offsets), lastSeen and deviceType 1. Texts are cut to 15 characters.
SharedMeomory_t BuildUdpRecord(const uint8_t* mac, const std::string& model,
                               const std::string& version, const uint8_t* ipWire,
                               const uint8_t* maskWire, const uint8_t* gatewayWire, int64_t now);
// The same from the reply's raw 16-byte model and version fields, copied whole
// (the list reads at most 15 characters of each).
SharedMeomory_t BuildUdpRecord(const uint8_t* mac, const uint8_t* model16,
                               const uint8_t* version16, const uint8_t* ipWire,
                               const uint8_t* maskWire, const uint8_t* gatewayWire, int64_t now);

// The map key of a record: MacText of the source MAC in frameHead.
std::string RecordKey(const SharedMeomory_t& record);

}  // namespace kelmora::devlink
