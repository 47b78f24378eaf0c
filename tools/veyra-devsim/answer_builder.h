// The device side of the link protocol, as pure functions: recognise what the
// PC asked for, and build the frames a device sends back. Frames are plain
// byte vectors, starting with the 14-byte Ethernet header.
#pragma once

#include "sim_device.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kelmora::devsim {

using Frame = std::vector<uint8_t>;

enum class RequestKind {
    Scan,          // commands 1, 5, 7, 1025 (broadcast)
    IpSet,         // command 3 (unicast)
    AddrPair,      // command 516 (unicast)
    FwStatusPoll,  // command 65 (broadcast)
    FirmwareJob,   // commands 17, 20, 33, 132, 257, 513 (broadcast)
    Other,         // a frame of ours that no device answers (answers, unknown codes)
};

struct Request {
    RequestKind kind = RequestKind::Other;
    uint32_t command = 0;
    Mac dst{};
    Mac src{};  // the PC adapter: where answers go
    // IpSet: the new settings, wire order.
    Ipv4 ip{};
    Ipv4 mask{};
    Ipv4 gateway{};
    // FwStatusPoll: job tag and transaction id bytes (payload 16..23), echoed back.
    std::array<uint8_t, 8> pollTag{};
};

// Parses a received frame. nullopt for frames that are not requests of the
// protocol: another EtherType, a wrong magic, or a frame too short to carry the
// payload header. Bytes past the end of a short frame read as zero.
std::optional<Request> ParseRequest(const uint8_t* frame, size_t length);

// Answer command of a scan request: 1→2, 5→6, 7→8, 1025→1026; 0 otherwise.
uint32_t ScanAnswerCommand(uint32_t requestCommand);

// The 170-byte answer carrying the device's DeviceInfo with `command`, from
// the device MAC to `dst`. Malformation is not applied here.
Frame BuildDeviceInfoFrame(const SimDevice& device, uint32_t command, const Mac& dst);

// The device's answer to a scan request command, spoiled as its malform mode
// says.
Frame BuildScanAnswer(const SimDevice& device, uint32_t requestCommand, const Mac& dst);

// IP_SET_REP (command 4, length 156) with the device's (new) settings.
Frame BuildIpSetReply(const SimDevice& device, const Mac& dst);

// ADDR_PAIR answer (command 520, length 32) echoing the request's 16 payload
// bytes after the header.
Frame BuildAddrPairReply(const SimDevice& device, const Mac& dst, const uint8_t* request,
                         size_t length);

// FW_STATUS_REP (command 66): the poll's tag and transaction id at payload
// 16..23, the status word big-endian at payload offset 40.
Frame BuildStatusReply(const SimDevice& device, const Mac& dst,
                       const std::array<uint8_t, 8>& pollTag, uint32_t statusWord);

}  // namespace kelmora::devsim
