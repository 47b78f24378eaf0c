// The one request veyra-sockets accepts, parsed and checked field by field.
// Everything in it comes from an unprivileged caller.
//
//   "capture <adapter> 0x8a90\n"     the discovery link on one adapter
//   "udp <IPv4 address> 69\n"        the TFTP listening socket
//
// Exactly one line, fields separated by one space, at most 127 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelmora::platform {

inline constexpr size_t kMaxRequestBytes = 127;

enum class RequestKind { Invalid, Capture, Udp };

struct Request {
    RequestKind kind = RequestKind::Invalid;
    std::string adapter;   // Capture: an interface name
    uint32_t address = 0;  // Udp: network order, 0 for every address
    uint16_t port = 0;     // Udp
    std::string error;     // Invalid: why, one sentence
};

Request ParseRequest(const char* data, size_t length);

// The request text for a capture on `adapter` and for the TFTP socket.
std::string CaptureRequestText(const std::string& adapter);
std::string UdpRequestText(const std::string& addressText, uint16_t port);

}  // namespace kelmora::platform
