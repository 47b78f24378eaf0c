// Decoding of an incoming copy-data message into the command it asks for,
// with every length check in one place: a payload shorter than its record is
// ignored, nothing is read past the payload's end, and a firmware job whose
// counts exceed its 256 slots is refused. Pure; the window acts on the result.
#pragma once

#include "app/copydata_records.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kelmora::app {

// Longest adapter name text of codes 108 and 118.
inline constexpr size_t kAdapterNameMax = 255;

struct DecodedCommand {
    enum class Kind {
        kIgnored,  // unknown code or a payload refused (see `refusal`)
        kScanStart,
        kScanStop,
        kSpecificIpSet,
        kIpSet,
        kScanAdapter,  // 108 and 118 (`background` for 118)
        kTftpStart,
        kFirmwareJob,
        kAddrPair,
        kIpSetNet,
        kPrivate,       // 0x0464: answered, nothing done
        kRolloutFacts,  // 140: a sibling asks for the rollout facts (JSON in `factsQuery`)
    };
    Kind kind = Kind::kIgnored;
    uint32_t code = 0;
    const char* refusal = nullptr;  // why a known code was ignored

    std::string adapterName;  // 108, 118: up to the first zero, at most 255 bytes
    bool background = false;  // 118
    int jobType = 0;          // firmware jobs
    SpecificSetParams specific{};
    IpSetRecord ipSet{};
    IpSetNetRecord ipSetNet{};
    AddrPairRecord addrPair{};
    std::string factsQuery;                    // 140: the payload up to its first zero byte
    std::unique_ptr<FwJobRecord> firmwareJob;  // heap: 200 KB
};

DecodedCommand DecodeCommand(uint32_t code, const uint8_t* payload, size_t length);

// Code 302 turned into the record of code 105: device address bytes 0-23 from
// the payload record, the source address from `adapterMac` (24 bytes), the
// three addresses from network to host order, row count 0.
IpSetRecord IpSetFromNetRecord(const IpSetNetRecord& net, const uint8_t adapterMac[24]);

// The payload of code 302 from a device MAC (6 bytes) and host-order
// addresses: zero-filled, the addresses in network order.
IpSetNetRecord MakeIpSetNetRecord(const uint8_t mac[6], uint32_t ip, uint32_t mask,
                                  uint32_t gateway);

// The payload of code 103 from a device MAC (6 bytes), host-order addresses
// and the device's model text (at most 30 characters and a terminating zero):
// zero-filled elsewhere.
SpecificSetParams MakeSpecificSetParams(const uint8_t mac[6], uint32_t ip, uint32_t mask,
                                        uint32_t gateway, std::string_view model);

}  // namespace kelmora::app
