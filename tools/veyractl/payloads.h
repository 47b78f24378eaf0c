// Building copy-data payloads from readable values, and turning received
// reports into JSON. Pure, so that tests call them directly.
#pragma once

#include "app/copydata_records.h"
#include "devlink/device_protocol.h"
#include "platform/ipv4_text.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::veyractl {

// "00-1A-2B-3C-4D-5E" or "00:1a:2b:3c:4d:5e".
inline std::optional<std::array<uint8_t, 6>> ParseMac(std::string_view text) {
    return devlink::ParseMacText(text);
}
// Dotted IPv4 text to a host-order value (first octet most significant).
inline std::optional<uint32_t> ParseIpv4(std::string_view text) {
    return platform::ParseIpv4Text(text);
}
// "eth0" or "{eth0}" to "{eth0}".
std::string AdapterText(std::string_view adapter);

struct AddressSet {
    std::array<uint8_t, 6> mac{};
    uint32_t ip = 0, mask = 0, gateway = 0;  // host order
};

app::IpSetRecord BuildIpSet(const AddressSet& a, const std::array<uint8_t, 6>& sourceMac,
                            uint32_t rowCount);
app::IpSetNetRecord BuildIpSetNet(const AddressSet& a);
// Model text: at most 30 characters and a terminating zero.
app::SpecificSetParams BuildSpecificSet(const AddressSet& a, std::string_view model);
app::AddrPairRecord BuildAddrPair(const std::array<uint8_t, 6>& destination,
                                  const std::array<uint8_t, 6>& first,
                                  const std::array<uint8_t, 6>& second, uint32_t word);

// A firmware job from its JSON description:
//   {"targets": ["00-1A-2B-3C-4D-5E", ...],
//    "directory": "/srv/firmware",
//    "items": [{"type": 1, "file": "image.bin"}, ...]}
// At most 256 targets and 256 items; names that do not fit their slots are
// errors. On error returns null and sets *error.
std::unique_ptr<app::FwJobRecord> BuildFwJob(const nlohmann::json& job, std::string* error);

// A received message as one JSON object: reports 106/107 and 114 by field,
// anything else by code, length and payload in hexadecimal.
nlohmann::json MessageToJson(uint32_t code, uint32_t sender, const uint8_t* payload, size_t length);

}  // namespace kelmora::veyractl
