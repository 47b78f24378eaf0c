// The copy-data command codes and the records that travel as their payloads,
// byte for byte as the sibling applications lay them out (numbers in host
// order, which is little-endian on every machine the program targets).
#pragma once

#include "devlink/command_records.h"
#include "devlink/device_report.h"
#include "udpdisc/specific_datagrams.h"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace kelmora::app {

inline constexpr uint32_t MSG_SCAN_START = 101;
inline constexpr uint32_t MSG_SCAN_STOP = 102;
inline constexpr uint32_t MSG_SPECIFIC_IP_SET = 103;
inline constexpr uint32_t MSG_IP_SET = 105;
using devlink::MSG_DEVICE_LOST;    // 107
using devlink::MSG_DEVICE_REPORT;  // 106
inline constexpr uint32_t MSG_SCAN_ADAPTER = 108;
inline constexpr uint32_t MSG_TFTP_START = 111;
inline constexpr uint32_t MSG_FW_JOB = 112;  // also 115, 116, 117 and 129, by job type
// Every firmware-job code, in the order the job types are offered.
inline constexpr uint32_t kFirmwareJobCodes[] = {MSG_FW_JOB, 115, 116, 117, 129};
inline constexpr uint32_t MSG_ADDR_PAIR = 113;
inline constexpr uint32_t MSG_FW_STATUS = devlink::MSG_FW_STATUS;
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

using devlink::AddrPairRecord;
using devlink::IpSetNetRecord;
using devlink::IpSetRecord;

// Code 103: the set parameters of the UDP discovery protocol.
using SpecificSetParams = udpdisc::SpecificSetParams;

using devlink::FwJobItem;
using devlink::FwJobRecord;
using devlink::kFwJobSlots;

// Codes 106 and 107: the record the refresh cycle fills.
using DeviceReport = devlink::DeviceReport;

using devlink::FwStatusReport;

}  // namespace kelmora::app
