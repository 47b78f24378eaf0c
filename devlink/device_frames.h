// Builders of every frame the PC sends to the devices, and the classifier of
// the frames it receives. Builders fill a zeroed buffer of the frame's size;
// they take host-order numbers and write them big-endian.
#pragma once

#include "devlink/device_protocol.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace kelmora::devlink {

using MacBytes = std::array<uint8_t, kMacSize>;
inline constexpr MacBytes kBroadcastMac = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The four wire bytes of a transaction id (time in seconds since 1970, low 32
// bits, big-endian).
using TransactionId = std::array<uint8_t, 4>;

// Scan request (170 bytes, broadcast): command 1, 5, 7 or 1025, byte 107 = 0xFF.
void BuildScanRequest(uint8_t* frame170, uint32_t command, const uint8_t* srcMac);

// IP_SET_REQ (170 bytes, unicast); ip, mask and gateway in host order.
void BuildIpSetRequest(uint8_t* frame170, const uint8_t* dstMac, const uint8_t* srcMac, uint32_t ip,
                       uint32_t mask, uint32_t gateway);

// ADDR_PAIR_REQ (170 bytes, length field 32) from the 22-byte AddrPairRecord:
// destination MAC (0-5), first address (6-11), second address (12-17), word
// (18-21, copied as is).
inline constexpr size_t kAddrPairRecordSize = 22;
void BuildAddrPairRequest(uint8_t* frame170, const uint8_t* addrPairRecord22,
                          const uint8_t* srcMac);

// FW_STATUS_REQ poll (300 bytes sent, length field 300); serverIp host order.
void BuildFwStatusPoll(uint8_t* frame300, const uint8_t* srcMac, const TransactionId& id,
                       uint32_t serverIp);

// Device command of a firmware job type: 0→17, 1→20, 2/4/7→33, 3→132, 5→257,
// 6→513; anything above 7 gives 0.
uint32_t FirmwareJobCommand(uint32_t jobType);

struct FwJobEntry {
    uint32_t type = 0;     // host order; sent big-endian
    std::string fileName;  // cut to 511 characters; sent with its terminating zero
};

// Firmware-update request (broadcast). Payload 44 + 6n + sum(8 + L), at least
// 200 bytes; the count bytes carry n and m cut to 8 bits.
std::vector<uint8_t> BuildFirmwareUpdateRequest(uint32_t jobType, const uint8_t* srcMac,
                                                const TransactionId& id, uint32_t serverIp,
                                                const std::vector<MacBytes>& targets,
                                                const std::vector<FwJobEntry>& entries);

// Pure step of NextTransactionId: the id for time `now` given the last id sent;
// when they are equal the bytes, read little-endian, go up by one. Updates *last.
TransactionId NextTransactionIdAt(std::time_t now, TransactionId* last);
// The process-wide sequence (last id kept under g_csScan).
TransactionId NextTransactionId();

// Dotted IPv4 text to a host-order value; 0 when it does not parse. Each of the
// four numbers is cut to 8 bits ("300.1.2.3" gives 0x2C010203).
uint32_t ParseIpText(const char* text);

enum class FrameClass {
    Drop,
    StatusAnswer,  // FW_STATUS_REP: hand header + first 44 payload bytes on
    DeviceAnswer,  // SCAN_REP / SCAN_BADPKT_REP / SCAN_ORDER_REP / MANAGER_UPDATE_FW_BK_REP
};

// Classifies a received frame in the protocol's fixed order (command 66 before
// the magic check, length above 156 dropped, 258 and 1026 traced). Bytes past
// the end of a short frame read as zero.
FrameClass ClassifyFrame(const uint8_t* frame, size_t length);

// Copies `want` bytes of a frame of `length` bytes; missing bytes are zero.
void CopyFrameZeroFilled(const uint8_t* frame, size_t length, uint8_t* out, size_t want);

// The zero-filled 58-byte record handed on for a status answer.
std::array<uint8_t, kStatusAnswerRecordSize> StatusAnswerRecord(const uint8_t* frame,
                                                                size_t length);

}  // namespace kelmora::devlink
