#include "core/scan_conditions.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace kelmora::core {
namespace {

constexpr uint16_t kTftpPort = 69;
constexpr uint16_t kDiscoveryRequestPort = 62630;
constexpr uint16_t kDiscoveryAnswerPort = 62631;
constexpr char kEtherTypeHex[] = "0x8a90";
constexpr char kEtherTypeDecimal[] = "35472";

std::string Lower(std::string s) {
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool HasWord(const std::string& line, const std::string& word) {
    size_t at = 0;
    while ((at = line.find(word, at)) != std::string::npos) {
        const bool startOk = at == 0 || !std::isalnum(static_cast<unsigned char>(line[at - 1]));
        const size_t end = at + word.size();
        const bool endOk =
            end >= line.size() || !std::isalnum(static_cast<unsigned char>(line[end]));
        if (startOk && endOk)
            return true;
        at = end;
    }
    return false;
}

bool Drops(const std::string& line) {
    return HasWord(line, "drop") || HasWord(line, "reject");
}

bool NeededPort(long p) {
    return p == kTftpPort || p == kDiscoveryRequestPort || p == kDiscoveryAnswerPort;
}

// One port list word: "69", "tftp", "62000-63000" or "60000:63000".
bool WordHitsPort(const std::string& word) {
    if (word == "tftp")
        return true;
    const size_t dash = word.find_first_of("-:");
    char* end = nullptr;
    const long first = std::strtol(word.c_str(), &end, 10);
    if (end == word.c_str())
        return false;
    if (dash == std::string::npos)
        return *end == '\0' && NeededPort(first);
    const long last = std::strtol(word.c_str() + dash + 1, &end, 10);
    if (*end != '\0')
        return false;
    for (long p : {long(kTftpPort), long(kDiscoveryRequestPort), long(kDiscoveryAnswerPort)}) {
        if (p >= first && p <= last)
            return true;
    }
    return false;
}

// The words after a destination-port keyword ("dport", "--dport",
// "--dports", "--destination-port"), up to the next keyword.
bool DropsNeededUdpPort(const std::string& line) {
    if (!HasWord(line, "udp"))
        return false;
    std::string spaced = line;
    for (char& c : spaced) {
        if (c == '{' || c == '}' || c == ',')
            c = ' ';
    }
    std::istringstream words(spaced);
    std::string word;
    bool inPorts = false;
    while (words >> word) {
        if (word == "dport" || word == "--dport" || word == "--dports" ||
            word == "--destination-port" || word == "--destination-ports") {
            inPorts = true;
            continue;
        }
        if (inPorts) {
            if (WordHitsPort(word))
                return true;
            if (!std::isdigit(static_cast<unsigned char>(word[0])) && word != "tftp")
                inPorts = false;
        }
    }
    return false;
}

bool DropsDeviceEtherType(const std::string& line) {
    return line.find(kEtherTypeHex) != std::string::npos ||
           (HasWord(line, kEtherTypeDecimal) && (line.find("ether type") != std::string::npos ||
                                                 line.find("meta protocol") != std::string::npos));
}

bool InNet(uint32_t address, const Ipv4Net& net) {
    return (address & net.mask) == (net.address & net.mask);
}

}  // namespace

std::string NetText(const Ipv4Net& net) {
    const uint32_t a = net.address;
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
           std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255) + "/" +
           std::to_string(std::popcount(net.mask));
}

std::vector<std::string> BlockingFirewallRules(const std::string& rules) {
    std::vector<std::string> found;
    std::istringstream in(rules);
    std::string line;
    while (std::getline(in, line)) {
        const std::string lower = Lower(line);
        if (!Drops(lower))
            continue;
        if (DropsNeededUdpPort(lower) || DropsDeviceEtherType(lower)) {
            const size_t start = line.find_first_not_of(" \t");
            found.push_back(line.substr(start == std::string::npos ? 0 : start));
        }
    }
    return found;
}

std::vector<std::string> BlockingRules(const ScanConditions& c) {
    std::vector<std::string> all;
    for (const auto* listing : {&c.nftRuleset, &c.iptablesRules, &c.ebtablesRules}) {
        if (!*listing)
            continue;
        for (std::string& rule : BlockingFirewallRules(**listing)) {
            if (std::find(all.begin(), all.end(), rule) == all.end())
                all.push_back(std::move(rule));
        }
    }
    return all;
}

std::vector<uint64_t> UdpPortInodes(const std::string& procNetUdp, uint16_t port) {
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X", port);
    std::vector<uint64_t> inodes;
    std::istringstream in(procNetUdp);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        std::string word;
        while (fields >> word)
            f.push_back(word);
        // sl local remote st tx:rx tr:when retrnsmt uid timeout inode ...
        if (f.size() < 10 || f[1].size() < 5 || f[1].substr(f[1].size() - 5) != hex)
            continue;
        inodes.push_back(std::strtoull(f[9].c_str(), nullptr, 10));
    }
    return inodes;
}

std::vector<std::string> EmptyScanCauses(const ScanConditions& c) {
    std::vector<std::string> causes;
    const AdapterFacts& a = c.adapter;
    if (!a.found) {
        causes.push_back("there is no adapter named " + a.name);
        return causes;
    }
    if (!a.up)
        causes.push_back(a.name + " is down: bring it up (\"ip link set " + a.name + " up\")");
    else if (a.carrier == false)
        causes.push_back(a.name + " has no carrier: check the cable and the switch port");
    if (a.wireless)
        causes.push_back(a.name +
                         " is a wireless adapter: access points rarely pass the device "
                         "protocol's frames; use a wired adapter");
    if (!c.deviceNets.empty()) {
        const bool shared = std::any_of(a.addresses.begin(), a.addresses.end(), [&](auto& mine) {
            return std::any_of(c.deviceNets.begin(), c.deviceNets.end(), [&](auto& device) {
                return InNet(mine.address, device) || InNet(device.address, mine);
            });
        });
        if (!shared) {
            std::string mine;
            for (const Ipv4Net& net : a.addresses)
                mine += (mine.empty() ? "" : ", ") + NetText(net);
            std::vector<std::string> subnets;
            for (const Ipv4Net& d : c.deviceNets) {
                const std::string text = NetText({d.address & d.mask, d.mask});
                if (subnets.size() < 3 &&
                    std::find(subnets.begin(), subnets.end(), text) == subnets.end())
                    subnets.push_back(text);
            }
            std::string theirs;
            for (const std::string& t : subnets)
                theirs += (theirs.empty() ? "" : ", ") + t;
            causes.push_back(a.name + "'s address (" + (mine.empty() ? "none" : mine) +
                             ") is outside every subnet the devices answered from (" + theirs +
                             ")");
        }
    } else if (a.addresses.empty()) {
        causes.push_back(a.name +
                         " has no IPv4 address: UDP discovery and firmware updates need one "
                         "in the devices' subnet");
    }
    for (const std::string& rule : BlockingRules(c))
        causes.push_back("a firewall rule drops what the scan needs: " + rule);
    if (c.answerPortHeldElsewhere)
        causes.push_back(
            "another program holds UDP port 62631, where the discovery answers arrive "
            "(\"ss -ulpn sport = :62631\" names it)");
    return causes;
}

std::string EmptyScanHint(int seconds, const std::vector<std::string>& causes) {
    std::string hint = "No device heard after " + std::to_string(seconds) + " s";
    if (causes.empty())
        return hint +
               "; no check found a cause: are the devices powered and cabled to this "
               "adapter?";
    hint += causes.size() == 1 ? "; likely cause: " : "; likely causes: ";
    for (size_t i = 0; i < causes.size(); ++i)
        hint += (i == 0 ? "" : "; ") + causes[i];
    return hint;
}

}  // namespace kelmora::core
