// The copy-data command codes and the records that travel as their payloads,
// byte for byte as the sibling applications lay them out (numbers in host
// order, which is little-endian on every machine the program targets).
#pragma once

#include "devlink/device_report.h"
#include "udpdisc/specific_datagrams.h"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace kelmora::app {

static_assert(std::endian::native == std::endian::little,
              "copy-data records carry little-endian host-order numbers");

inline constexpr uint32_t MSG_SCAN_START = 101;
inline constexpr uint32_t MSG_SCAN_STOP = 102;
inline constexpr uint32_t MSG_SPECIFIC_IP_SET = 103;
inline constexpr uint32_t MSG_IP_SET = 105;
using devlink::MSG_DEVICE_LOST;    // 107
using devlink::MSG_DEVICE_REPORT;  // 106
inline constexpr uint32_t MSG_SCAN_ADAPTER = 108;
inline constexpr uint32_t MSG_TFTP_START = 111;
inline constexpr uint32_t MSG_FW_JOB = 112;  // also 115, 116, 117 and 129, by job type
inline constexpr uint32_t MSG_ADDR_PAIR = 113;
inline constexpr uint32_t MSG_FW_STATUS = 114;
inline constexpr uint32_t MSG_SCAN_BK = 118;
inline constexpr uint32_t MSG_IP_SET_NET = 302;
// Private window message answered with 0 and nothing else.
inline constexpr uint32_t kPrivateMessage0464 = 0x0464;

// Title of the program's own window; the report targets' titles are in
// devlink/device_report.h.
inline constexpr const char* kMainWindowTitle = "Kelmora";

// Firmware job type of a firmware-job code (112 -> 5, 115 -> 4, 116 -> 3,
// 117 -> 6, 129 -> 7); 0 for any other code.
int FirmwareJobType(uint32_t code);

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

// Code 103: the set parameters of the UDP discovery protocol.
using SpecificSetParams = udpdisc::SpecificSetParams;

inline constexpr uint32_t kFwJobSlots = 256;

struct FwJobItem {
    uint32_t type;
    uint32_t spare;
    char directory[256];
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

// Codes 106 and 107: the record the refresh cycle fills.
using DeviceReport = devlink::DeviceReport;

struct FwStatusReport {  // code 114
    char mac[512];
    char status[384];
};
static_assert(sizeof(FwStatusReport) == 896);

}  // namespace kelmora::app
