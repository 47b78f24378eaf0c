// The capture relay's messages between the program and veyra-sockets, which
// stays for the scan session and sends the program's frames on its behalf.
// Each is one Unix seqpacket message.
//
// Program -> helper, on the helper's standard input (outside input there):
//   "KRL1"  4 bytes, the tag
//   length  2 bytes, big-endian: the frame's bytes that follow
//   frame   `length` bytes: an Ethernet frame without its checksum
// The helper answers each with one line: "ok\n" or "refused <reason>\n".
//
// Helper -> program, on the frames socket passed at the open: each received
// frame as a RelayedFrameHeader (host order) and then the frame's first bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelmora::platform {

inline constexpr char kRelayTag[4] = {'K', 'R', 'L', '1'};
inline constexpr size_t kRelayHeaderBytes = 6;
inline constexpr size_t kEthernetHeaderBytes = 14;
// The largest frame on an Ethernet of MTU 1500, header included.
inline constexpr size_t kRelayMaxFrameBytes = 1514;
inline constexpr size_t kRelayMaxRequestBytes = kRelayHeaderBytes + kRelayMaxFrameBytes;

struct RelayFrameCheck {
    bool ok = false;
    const uint8_t* frame = nullptr;  // inside the request when ok
    size_t length = 0;
    std::string reason;  // when not ok: one clause the program shows
};

// Checks a send request field by field: the tag, the length against the
// message, the frame's size (14 to 1514 bytes), its EtherType (0x8A90 only)
// and its source MAC (`ownMac`, the adapter's own). Reads no byte outside
// `data`.
RelayFrameCheck CheckRelayRequest(const uint8_t* data, size_t length, const uint8_t ownMac[6]);

// The request that asks for `frame` to be sent.
std::string RelayRequestBytes(const uint8_t* frame, size_t length);

struct RelayedFrameHeader {
    int64_t timestampUs = 0;      // the kernel's receive time, µs since 1970
    uint32_t originalLength = 0;  // the frame's length on the wire
    uint32_t reserved = 0;
};
static_assert(sizeof(RelayedFrameHeader) == 16);

}  // namespace kelmora::platform
