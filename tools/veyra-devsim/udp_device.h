// The device side of the UDP discovery protocol: reading the probes and set
// requests that arrive on port 62630, building a device's answer, and what the
// fleet's specific-type devices do with a request. Pure: no sockets, the time
// passed in, so tests drive it directly.
#pragma once

#include "fleet.h"
#include "sim_device.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelmora::devsim {

enum class UdpRequestKind { Probe, Set, Other };

struct UdpRequest {
    UdpRequestKind kind = UdpRequestKind::Other;
    uint8_t opcode = 0;
    Mac target{};  // FF-FF-FF-FF-FF-FF: every device
    // Set requests only.
    Ipv4 ip{}, mask{}, gateway{};
    std::string model;
    std::array<uint8_t, 32> credentialField{};  // as sent, halves of each byte exchanged
};

// nullopt unless the datagram begins with the signature and its zero byte.
std::optional<UdpRequest> ParseUdpRequest(const uint8_t* data, size_t length);

// True when the request's credential field is the device's credential with
// the halves of each byte exchanged and zero after it.
bool CredentialMatches(const UdpRequest& request, const std::string& credential);

// The device's answer to a probe (116 bytes, or what its malformed mode makes
// of them): MAC, address, mask, gateway, model and version.
std::vector<uint8_t> BuildSpecificAnswer(const SimDevice& device);

struct UdpHandleResult {
    std::optional<UdpRequest> request;
    size_t addressed = 0;         // specific-type devices the request was for
    size_t silent = 0;            // of those, how many stayed silent
    std::vector<size_t> changed;  // devices that took a set request
    std::vector<size_t> refused;  // devices that refused one (wrong credential)
    std::vector<std::vector<uint8_t>> answers;
};

// What the fleet's specific-type devices do with one datagram: answer a probe,
// take a set request whose credential matches (the next answer carries the new
// address), refuse one that does not. Link-layer devices never answer here.
UdpHandleResult HandleUdpDatagram(Fleet& fleet, const uint8_t* data, size_t length, double nowSec);

}  // namespace kelmora::devsim
