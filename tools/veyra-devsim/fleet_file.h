// Fleet files: a plain INI-style text that lists the simulated devices.
//
//   # comment (also ';')
//   [defaults]            keys applied to every device and generated group below
//   model = KM-R8
//   [device]              one device; mac is required
//   mac = 02:00:00:00:00:01
//   ip = 192.168.1.10
//   [generate]            count devices with consecutive MACs and addresses
//   count = 100
//   mac_base = 02:00:00:01:00:00
//   ip_base = 10.0.0.1
//   [network]             the plant's cabling (optional)
//   attach = 02:00:00:00:00:01
//
// Every device key (listed in the manual page) may stand in any device
// section; [network] takes only its own keys.
#pragma once

#include "sim_device.h"

#include <string>
#include <string_view>
#include <vector>

namespace kelmora::devsim {

// The [network] section: the switch the PC is attached to. Without it the
// fleet has no cabling and every device is always reachable.
struct NetworkSpec {
    std::optional<Mac> attach;
    std::string attachWhere;  // "line N", with the file's name once loaded from one
};

// Sets one device key from its text. False (and *error) for an unknown key or
// a value that does not parse.
bool ApplyDeviceKey(SimDevice* device, std::string_view key, std::string_view value,
                    std::string* error);

// `count` copies of `proto` with MACs from macBase and addresses from ipBase,
// counting up; port MACs are derived from each MAC unless `proto` sets them.
std::vector<SimDevice> GenerateDevices(const SimDevice& proto, size_t count, const Mac& macBase,
                                       const Ipv4& ipBase);

// Parses a fleet file's text, appending to *devices and setting *network from
// its [network] section (which may also stand in an earlier file: a second,
// different attach is an error). On failure returns false with *error naming
// the line. Whether attach and uplink name devices is checked once the whole
// fleet is known (ResolveNetwork).
bool ParseFleetText(std::string_view text, std::vector<SimDevice>* devices, std::string* error,
                    NetworkSpec* network = nullptr);
bool LoadFleetFile(const std::string& path, std::vector<SimDevice>* devices, std::string* error,
                   NetworkSpec* network = nullptr);

// False (and *error) when two devices share a MAC.
bool CheckUniqueMacs(const std::vector<SimDevice>& devices, std::string* error);

}  // namespace kelmora::devsim
