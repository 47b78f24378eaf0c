// Each simulated device fetches firmware from its own IPv4 address, as a real
// one does, so a TFTP server sees one client per device (and applies its
// per-client limit per device). The device's address is added to the
// simulator's interface as a /32 the first time the device fetches, when it
// lies in the subnet of an address the interface already has; exactly the
// addresses added here are removed again when the object goes away.
#pragma once

#include "platform/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kelmora::devsim {

struct Subnet {
    uint32_t address = 0;  // host order
    uint32_t mask = 0;     // host order
};

// True when a device at `ip` can send from its own address on an interface
// with these subnets: the address lies in one of them and is not that
// subnet's network or broadcast address, and it is not the server's (a copy
// of the server's address on this side would swallow the replies).
bool CanOwnAddress(uint32_t ip, uint32_t server, const std::vector<Subnet>& subnets);

class DeviceAddresses {
  public:
    // nullptr with *error when the interface is unknown or rtnetlink cannot
    // be opened.
    static std::unique_ptr<DeviceAddresses> Open(const std::string& interface, std::string* error);
    ~DeviceAddresses();
    DeviceAddresses(const DeviceAddresses&) = delete;
    DeviceAddresses& operator=(const DeviceAddresses&) = delete;

    // The address (host order) a device at `ip` fetches from `server` with:
    // its own, added to the interface when it is not there yet; 0 when it
    // cannot have it, and the routing picks the interface's address.
    uint32_t Use(uint32_t ip, uint32_t server);
    size_t Added() const { return added_.size(); }

  private:
    DeviceAddresses(platform::UniqueFd netlink, std::string interface, int ifindex)
        : netlink_(std::move(netlink)), interface_(std::move(interface)), ifindex_(ifindex) {}
    void ReadInterface();
    // RTM_NEWADDR or RTM_DELADDR of ip/32; 0 or the kernel's errno.
    int Change(int type, uint32_t ip);

    platform::UniqueFd netlink_;
    std::string interface_;
    int ifindex_ = 0;
    uint32_t sequence_ = 0;
    std::vector<Subnet> subnets_;
    std::set<uint32_t> present_;  // on the interface: its own and the added ones
    std::set<uint32_t> refused_;  // the kernel would not add them
    std::vector<uint32_t> added_;
};

}  // namespace kelmora::devsim
