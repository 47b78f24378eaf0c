// Why a scan may hear nothing, and whether anything prevents a scan or a
// firmware update: the checks that `veyra --check`, the window's status pane
// and `veyra-scan` share. Pure functions over facts read elsewhere
// (scan_conditions_probe.h reads them from the system), so that tests feed
// them firewall listings as text and adapter facts as records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelmora::core {

struct Ipv4Net {
    uint32_t address = 0;  // host order
    uint32_t mask = 0;     // host order
};

struct AdapterFacts {
    std::string name;
    bool found = false;
    bool up = false;
    std::optional<bool> carrier;  // nullopt: the kernel did not say
    bool wireless = false;
    std::vector<Ipv4Net> addresses;
};

struct ScanConditions {
    AdapterFacts adapter;
    // Firewall listings: `nft list ruleset`, `iptables-save`, `ebtables -L`;
    // nullopt where they could not be read (no tool, no right).
    std::optional<std::string> nftRuleset;
    std::optional<std::string> iptablesRules;
    std::optional<std::string> ebtablesRules;
    bool answerPortHeldElsewhere = false;
    // Addresses and masks devices answered with before (earlier scans).
    std::vector<Ipv4Net> deviceNets;
};

// Rule lines that drop or reject what a scan or an update needs: UDP to the
// TFTP port 69 or the discovery ports (62630, 62631), in nft or iptables
// notation, or frames of the device protocol's EtherType 0x8A90 (nft bridge
// and netdev rules, ebtables). Each line as listed, without its indentation.
std::vector<std::string> BlockingFirewallRules(const std::string& rules);

// Every blocking rule of the listings that could be read.
std::vector<std::string> BlockingRules(const ScanConditions& c);

// The UDP sockets bound to `port` in a /proc/net/udp listing: their inodes.
std::vector<uint64_t> UdpPortInodes(const std::string& procNetUdp, uint16_t port);

// The likely causes of a scan that has heard no device, most likely first;
// empty when none of the checks finds one.
std::vector<std::string> EmptyScanCauses(const ScanConditions& c);

// One line for a scan that heard nothing after `seconds`: the causes, or
// that no check found one.
std::string EmptyScanHint(int seconds, const std::vector<std::string>& causes);

// "10.0.0.5/24".
std::string NetText(const Ipv4Net& net);

}  // namespace kelmora::core
