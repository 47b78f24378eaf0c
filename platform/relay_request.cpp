#include "platform/relay_request.h"

#include "platform/packet_sockets.h"

#include <cstring>

namespace kelmora::platform {
namespace {

RelayFrameCheck Refuse(const char* why) {
    RelayFrameCheck r;
    r.reason = why;
    return r;
}

}  // namespace

RelayFrameCheck CheckRelayRequest(const uint8_t* data, size_t length, const uint8_t ownMac[6]) {
    if (length < kRelayHeaderBytes || std::memcmp(data, kRelayTag, sizeof kRelayTag) != 0)
        return Refuse("the request is not a frame to send");
    const size_t declared = size_t(data[4]) << 8 | data[5];
    if (declared != length - kRelayHeaderBytes)
        return Refuse("the frame length does not match the request");
    if (declared < kEthernetHeaderBytes)
        return Refuse("the frame is shorter than an Ethernet header");
    if (declared > kRelayMaxFrameBytes)
        return Refuse("the frame is longer than 1514 bytes");
    const uint8_t* frame = data + kRelayHeaderBytes;
    if ((uint16_t(frame[12]) << 8 | frame[13]) != kDiscoveryEtherType)
        return Refuse("only frames of EtherType 0x8a90 are sent");
    if (std::memcmp(frame + 6, ownMac, 6) != 0)
        return Refuse("the source MAC is not the adapter's own");
    RelayFrameCheck r;
    r.ok = true;
    r.frame = frame;
    r.length = declared;
    return r;
}

std::string RelayRequestBytes(const uint8_t* frame, size_t length) {
    std::string bytes(kRelayTag, sizeof kRelayTag);
    bytes.push_back(char(length >> 8 & 0xFF));
    bytes.push_back(char(length & 0xFF));
    bytes.append(reinterpret_cast<const char*>(frame), length);
    return bytes;
}

}  // namespace kelmora::platform
