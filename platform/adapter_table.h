// The system's adapter table: for every network interface its hardware
// address, its IPv4 addresses with masks (in the kernel's order) and its
// default gateway. Built from getifaddrs and an rtnetlink route dump; the
// Linux stand-in for the IP Helper adapter information.
//
// Adapter names are braced interface names, "{eth0}", the form the sibling
// commands carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::platform {

struct AdapterIpv4 {
    std::string ip;    // dotted text
    std::string mask;  // dotted text
};

struct AdapterEntry {
    std::string name;         // "{" + interface name + "}"
    std::string description;  // the interface name
    int index = 0;            // kernel interface index
    std::vector<uint8_t> hardwareAddress;
    // In kernel order; an interface without IPv4 lists "0.0.0.0"/"0.0.0.0" once,
    // as the adapter table does on the system the program came from.
    std::vector<AdapterIpv4> addresses;
    std::string gateway;  // default gateway of this interface; empty when none
};

// "{" + ifname + "}".
std::string BracedAdapterName(std::string_view interfaceName);
// The interface name inside "{...}", or nullopt when `name` is not braced.
std::optional<std::string> InterfaceOfAdapterName(std::string_view name);

// Reads the table now. An empty result when the system calls fail.
std::vector<AdapterEntry> ReadAdapterTable();

// The entry whose name equals `adapterName` exactly.
std::optional<AdapterEntry> FindAdapter(const std::vector<AdapterEntry>& table,
                                        std::string_view adapterName);

// Result of the main window's adapter-table lookup: the last IPv4 entry
// wins; the gateway reads "N/A" when the adapter has none.
struct AdapterLookup {
    std::vector<uint8_t> hardwareAddress;
    std::string ip;
    std::string mask;
    std::string gateway;  // "N/A" when none
    bool hasGateway = false;
    std::string name;
    std::string description;
};
std::optional<AdapterLookup> LookupAdapter(const std::vector<AdapterEntry>& table,
                                           std::string_view adapterName);

}  // namespace kelmora::platform
