// Constants of the device link protocol: raw Ethernet frames with EtherType
// 0x8A90 that the PC sends to the devices and the devices answer. Every number
// inside a payload is big-endian; MAC and IPv4 addresses travel as their bytes
// in wire order. Payload offsets count from the first byte after the 14-byte
// Ethernet header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace kelmora::devlink {

inline constexpr uint16_t kEtherType = 0x8A90;
inline constexpr uint32_t kMagic = 0x49541001;   // 1230245889
inline constexpr uint32_t kJobTag = 0x00009898;  // firmware job tag, passed through
inline constexpr uint16_t kTftpPort = 69;

inline constexpr size_t kMacSize = 6;
inline constexpr size_t kEthHeaderSize = 14;
inline constexpr size_t kPayloadHeaderSize = 16;  // DevPayloadHeader
inline constexpr size_t kDeviceInfoSize = 156;    // DeviceInfo, ProbeRequest, IpSetRequest
inline constexpr size_t kAnswerFrameSize = kEthHeaderSize + kDeviceInfoSize;  // 170
inline constexpr size_t kProbeFrameSize = 170;
inline constexpr size_t kIpSetFrameSize = 170;
inline constexpr size_t kAddrPairFrameSize = 170;
inline constexpr size_t kAddrPairLengthField = 32;  // the length field says 32, not 156
inline constexpr size_t kStatusPollFrameSize = 300;
inline constexpr size_t kStatusPollBufferSize = 314;    // zeroed buffer, first 300 bytes sent
inline constexpr size_t kStatusPollLengthField = 300;   // the length field says 300, not 286
inline constexpr size_t kStatusAnswerPayloadRead = 44;  // FW_STATUS_REP bytes read
inline constexpr size_t kStatusAnswerRecordSize = kEthHeaderSize + kStatusAnswerPayloadRead;  // 58
inline constexpr size_t kFwJobHeaderSize = 44;
inline constexpr size_t kFwJobMinPayload = 200;
inline constexpr size_t kFwJobMaxTargets = 256;
inline constexpr size_t kFwJobMaxNameChars = 511;  // file name slot of 512 bytes

// DevPayloadHeader offsets (payload-relative).
inline constexpr size_t kOffMagic = 0;
inline constexpr size_t kOffLength = 4;
inline constexpr size_t kOffReserved = 8;
inline constexpr size_t kOffCommand = 12;

// DeviceInfo offsets (payload-relative).
inline constexpr size_t kOffModel = 16;    // 16 bytes, byte 31 forced to 0 when read
inline constexpr size_t kOffVersion = 32;  // 16 bytes, byte 47 forced to 0
inline constexpr size_t kOffIpAddr = 48;
inline constexpr size_t kOffNetMask = 52;
inline constexpr size_t kOffGateway = 56;
inline constexpr size_t kOffLocation = 60;   // 32 bytes, byte 91 forced to 0
inline constexpr size_t kOffRingRole = 92;   // u32: 1 "M", 2 "S", else "Disable"
inline constexpr size_t kOffRingPortA = 96;  // spare, B flag, link, port-1
inline constexpr size_t kOffRingPortB = 100;
inline constexpr size_t kOffRingPort = 104;
inline constexpr size_t kOffRingOrder = 105;
inline constexpr size_t kOffRingNo = 106;
inline constexpr size_t kOffScanByte = 107;  // 0xFF in requests
inline constexpr size_t kOffPortMacs = 108;  // 8 slots of 6 bytes
inline constexpr size_t kPortMacSlots = 8;

// FwStatusReply: the status word sits at payload offset 40.
inline constexpr size_t kOffStatusWord = 40;

// Command codes.
inline constexpr uint32_t SCAN_REQ = 1;
inline constexpr uint32_t SCAN_REP = 2;
inline constexpr uint32_t IP_SET_REQ = 3;
inline constexpr uint32_t IP_SET_REP = 4;
inline constexpr uint32_t SCAN_BADPKT_REQ = 5;
inline constexpr uint32_t SCAN_BADPKT_REP = 6;
inline constexpr uint32_t SCAN_ORDER_REQ = 7;
inline constexpr uint32_t SCAN_ORDER_REP = 8;
inline constexpr uint32_t FW_JOB_TYPE0_REQ = 17;
inline constexpr uint32_t FW_JOB_TYPE1_REQ = 20;
inline constexpr uint32_t FW_JOB_TYPE247_REQ = 33;
inline constexpr uint32_t FW_JOB_TYPE247_REP = 34;
inline constexpr uint32_t FW_STATUS_REQ = 65;
inline constexpr uint32_t FW_STATUS_REP = 66;
inline constexpr uint32_t FW_JOB_TYPE3_REQ = 132;
inline constexpr uint32_t FW_JOB_TYPE3_REP = 136;
inline constexpr uint32_t FIMR_SET_REQ = 257;  // firmware job type 5
inline constexpr uint32_t FIMR_SET_REP = 258;
inline constexpr uint32_t FW_JOB_TYPE6_REQ = 513;
inline constexpr uint32_t FW_JOB_TYPE6_REP = 514;
inline constexpr uint32_t ADDR_PAIR_REQ = 516;
inline constexpr uint32_t ADDR_PAIR_REP = 520;
inline constexpr uint32_t MANAGER_UPDATE_FW_BK_REQ = 1025;
inline constexpr uint32_t MANAGER_UPDATE_FW_BK_REP = 1026;

// Big-endian helpers for payload fields.
inline uint32_t ReadBe32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline void WriteBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline void WriteBe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// Ethernet header: destination, source, EtherType 0x8A90. Header-only, like
// the writers below, so that the simulated devices write the same headers.
inline void WriteEthHeader(uint8_t* frame, const uint8_t* dst, const uint8_t* src) {
    std::memcpy(frame, dst, kMacSize);
    std::memcpy(frame + kMacSize, src, kMacSize);
    WriteBe16(frame + 12, kEtherType);
}

// DevPayloadHeader at frame offset 14: magic, length, 0, command.
inline void WritePayloadHeader(uint8_t* frame, uint32_t length, uint32_t command) {
    uint8_t* p = frame + kEthHeaderSize;
    WriteBe32(p + kOffMagic, kMagic);
    WriteBe32(p + kOffLength, length);
    WriteBe32(p + kOffReserved, 0);
    WriteBe32(p + kOffCommand, command);
}

// "%02X-%02X-%02X-%02X-%02X-%02X" of six bytes: the key of the device map, the
// list's MAC column and the reports. Header-only, like ParseMacText below.
inline std::string MacText(const uint8_t* mac) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text(17, '-');
    for (size_t i = 0; i < 6; ++i) {
        text[i * 3] = kHex[mac[i] >> 4];
        text[i * 3 + 1] = kHex[mac[i] & 15];
    }
    return text;
}

// The six bytes of a MAC text: six two-digit hexadecimal numbers (either case)
// separated throughout by "-" or by ":". Header-only, so that tools that do not
// link the engine (veyractl) parse MACs the same way.
inline std::optional<std::array<uint8_t, 6>> ParseMacText(std::string_view text) {
    if (text.size() != 17)
        return std::nullopt;
    const char sep = text[2];
    if (sep != '-' && sep != ':')
        return std::nullopt;
    std::array<uint8_t, 6> mac{};
    for (size_t i = 0; i < 6; ++i) {
        if (i < 5 && text[i * 3 + 2] != sep)
            return std::nullopt;
        unsigned v = 0;
        for (size_t k = 0; k < 2; ++k) {
            const char c = text[i * 3 + k];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= unsigned(c - 'A' + 10);
            else
                return std::nullopt;
        }
        mac[i] = uint8_t(v);
    }
    return mac;
}

}  // namespace kelmora::devlink
