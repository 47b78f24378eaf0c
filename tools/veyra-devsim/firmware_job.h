// The device side of a firmware-update request: which devices it names, which
// files they are to fetch, and from which TFTP server. Pure.
#pragma once

#include "sim_device.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelmora::devsim {

struct FirmwareEntry {
    uint32_t type = 0;
    std::string file;
};

struct FirmwareJob {
    uint32_t command = 0;
    Ipv4 server{};      // wire order
    uint16_t port = 0;  // the TFTP port the request names (69)
    std::vector<Mac> targets;
    std::vector<FirmwareEntry> entries;
};

// Reads a firmware-update request (commands 17, 20, 33, 132, 257, 513). The
// target count comes from the target-bytes field (8 + 6n), since the one-byte
// count wraps at 256; entries are read up to the entry count, or up to the
// padding when that byte wrapped to 0. nullopt for a frame too short for its
// header or target list.
std::optional<FirmwareJob> ParseFirmwareJob(const uint8_t* frame, size_t length);

}  // namespace kelmora::devsim
