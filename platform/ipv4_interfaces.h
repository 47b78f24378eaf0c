// The PC's IPv4 interface addresses as the kernel reports them (getifaddrs):
// one entry per address, with the interface's flags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelmora::platform {

struct Ipv4InterfaceAddress {
    std::string name;      // interface name, e.g. "eth0"
    uint32_t address = 0;  // network byte order
    uint32_t netmask = 0;  // network byte order
    bool up = false;
    bool pointToPoint = false;
    bool loopback = false;
};

// Empty when the list cannot be read.
std::vector<Ipv4InterfaceAddress> ListIpv4InterfaceAddresses();

}  // namespace kelmora::platform
