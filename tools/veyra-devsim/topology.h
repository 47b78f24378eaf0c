// The plant's cabling and what follows from it, as pure functions: which
// devices the PC reaches through the switch it is attached to, which rings are
// closed, and what each ring member reports about its ring ports.
//
// Ring members (ring_role M or S, same ring_no) are cabled in ring order:
// each member's port B to the next member's port A, the last member's port B
// to the first member's port A. Other cables are the uplinks; without one, a
// device outside any ring hangs off the attach switch, and so does a ring
// without any uplink, through its entry member (the master, else its first
// member in ring order). Devices of type udp are outside the cabling.
#pragma once

#include "fleet_file.h"
#include "sim_device.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelmora::devsim {

struct Cable {
    size_t a = 0;
    size_t b = 0;
};

struct Ring {
    uint8_t ringNo = 0;  // as carried in the frame (shown plus one)
    // Device indices in ring order: member k's port B leads to member k+1's port A.
    std::vector<size_t> members;
    std::optional<size_t> master;  // the first member with ring_role M
};

struct Cabling {
    // False without an attach switch: nothing changes, everyone is reachable.
    bool enabled = false;
    size_t attach = 0;
    std::vector<Cable> cables;  // ring links and plain cables
    // Neighbours of device i (one entry per cable): adjacency[start[i] .. start[i+1]).
    std::vector<size_t> start;
    std::vector<size_t> adjacency;
    std::vector<Ring> rings;
    std::vector<uint8_t> inCabling;  // 0 for udp devices
};

// Checks [network] and every uplink against the whole fleet: attach and uplink
// name link-layer devices of the fleet, an uplink is not the device itself,
// and an uplink needs an attach. Sets *attach (nullopt without [network]).
// False with *error naming the line otherwise.
bool ResolveNetwork(const std::vector<SimDevice>& devices, const NetworkSpec& network,
                    std::optional<size_t>* attach, std::string* error);

// The cabling of an already resolved fleet (ResolveNetwork).
Cabling BuildCabling(const std::vector<SimDevice>& devices, std::optional<size_t> attach);

// One ring port as the topology sets it: link On/Off and the B (blocking) flag.
struct PortState {
    uint8_t link = 0;
    uint8_t blocking = 0;
};

struct RingState {
    bool closed = true;
    // The links that are down, as (device whose port B, device whose port A).
    std::vector<std::pair<size_t, size_t>> breaks;
};

struct TopologyView {
    std::vector<uint8_t> reachable;  // per device
    std::vector<RingState> rings;    // per Cabling::rings
    // Ring members' ports A and B; other devices keep what the fleet says.
    std::vector<PortState> portA, portB;
};

// out[i] != 0: device i is switched off (silent or rebooting), so its cables
// are down. A reachable device is connected to the attach switch through
// devices that are not out; a ring's blocking port does not cut the path,
// because the ring heals around a break. Linear in devices plus cables.
void EvaluateTopology(const Cabling& cabling, const std::vector<uint8_t>& out, TopologyView* view);

}  // namespace kelmora::devsim
