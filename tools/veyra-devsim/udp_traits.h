// What makes a simulated device a specific-type device of the UDP discovery
// protocol instead of a link-layer device, and how it may spoil its answers.
// Fleet keys: type = udp, credential = TEXT, udp_malformed = MODE.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelmora::devsim {

enum class UdpMalform {
    None,
    BadSignature,          // "DADIVEuT": dropped by the program
    Opcode30,              // correct signature, opcode 0x30: dropped
    Short,                 // answer cut to `shortLength` bytes: missing fields read as zero
    Opcode70BadSignature,  // opcode 0x70 with a wrong signature: still accepted
};

struct UdpTraits {
    bool enabled = false;              // type = udp
    std::string credential = "tarsk";  // set requests must carry this one
    UdpMalform malform = UdpMalform::None;
    size_t shortLength = 40;
};

std::optional<UdpMalform> ParseUdpMalform(std::string_view text, size_t* shortLength);
std::string UdpMalformName(UdpMalform mode);

// Applies `key` when it is one of the UDP keys (type, credential,
// udp_malformed): true, or false with *error. nullopt when it is another key.
std::optional<bool> ApplyUdpKey(UdpTraits* traits, std::string_view key, std::string_view value,
                                std::string* error);

}  // namespace kelmora::devsim
