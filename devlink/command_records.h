// The records that carry the device commands between sibling applications and
// the program (copy-data payloads), byte for byte as the siblings lay them
// out: numbers in host order (little-endian on every machine the program
// targets) unless a field says network order.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace kelmora::devlink {

static_assert(std::endian::native == std::endian::little,
              "copy-data records carry little-endian host-order numbers");

inline constexpr uint32_t MSG_FW_STATUS = 114;

struct IpSetRecord {        // code 105
    uint8_t deviceMac[24];  // first 6 bytes count
    uint8_t sourceMac[24];  // first 6 bytes count
    uint32_t ip;            // host order
    uint32_t mask;
    uint32_t gateway;
    uint32_t rowCount;  // not read; the window puts its row count here
};
static_assert(sizeof(IpSetRecord) == 64);

struct IpSetNetRecord {     // code 302
    uint8_t deviceMac[12];  // first 6 bytes count
    uint32_t ip;            // network order
    uint32_t mask;
    uint32_t gateway;
    uint32_t spare;
};
static_assert(sizeof(IpSetNetRecord) == 28);

struct AddrPairRecord {  // code 113
    uint8_t destination[6];
    uint8_t first[6];
    uint8_t second[6];
    uint8_t word[4];  // passed on unchanged
};
static_assert(sizeof(AddrPairRecord) == 22);

inline constexpr uint32_t kFwJobSlots = 256;

struct FwJobItem {
    uint32_t type;
    uint32_t spare;
    char directory[256];  // only the first item's is used
    char fileName[512];
};
static_assert(sizeof(FwJobItem) == 776);

struct FwJobRecord {  // codes 112, 115, 116, 117, 129
    uint32_t spare;
    uint32_t targetCount;
    uint8_t targets[kFwJobSlots][6];
    uint32_t itemCount;
    FwJobItem items[kFwJobSlots];
};
static_assert(sizeof(FwJobRecord) == 200204);
static_assert(offsetof(FwJobRecord, itemCount) == 1544);
static_assert(offsetof(FwJobRecord, items) == 1548);

struct FwStatusReport {  // code 114
    char mac[512];
    char status[384];
};
static_assert(sizeof(FwStatusReport) == 896);

}  // namespace kelmora::devlink
