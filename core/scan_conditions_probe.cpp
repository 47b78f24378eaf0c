#include "core/scan_conditions_probe.h"

#include "platform/ipv4_interfaces.h"
#include "platform/run_program.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace kelmora::core {
namespace {

constexpr int kToolTimeoutMs = 3000;
constexpr uint16_t kAnswerPort = 62631;

std::optional<std::string> ReadText(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return text;
}

std::optional<std::string> Listing(const std::vector<std::string>& argv) {
    const auto r = platform::RunProgram(argv, kToolTimeoutMs);
    if (!r.started || r.timedOut || r.exitStatus != 0)
        return std::nullopt;
    return r.out;
}

}  // namespace

AdapterFacts ReadAdapterFacts(const std::string& name) {
    AdapterFacts a;
    a.name = name;
    const std::string sys = "/sys/class/net/" + name;
    std::error_code ec;
    a.found =
        !name.empty() && name.find('/') == std::string::npos && std::filesystem::exists(sys, ec);
    if (!a.found)
        return a;
    if (auto flags = ReadText(sys + "/flags"))
        a.up = (std::strtoul(flags->c_str(), nullptr, 16) & IFF_UP) != 0;
    // Reading carrier fails while the adapter is down.
    if (auto carrier = ReadText(sys + "/carrier"); carrier && !carrier->empty())
        a.carrier = (*carrier)[0] == '1';
    a.wireless = std::filesystem::exists(sys + "/wireless", ec) ||
                 std::filesystem::exists(sys + "/phy80211", ec);
    for (const auto& addr : platform::ListIpv4InterfaceAddresses()) {
        if (addr.name == name)
            a.addresses.push_back({ntohl(addr.address), ntohl(addr.netmask)});
    }
    return a;
}

void ReadFirewall(ScanConditions* c) {
    c->nftRuleset = Listing({"nft", "list", "ruleset"});
    c->iptablesRules = Listing({"iptables-save"});
    c->ebtablesRules = Listing({"ebtables", "-L"});
}

bool AnswerPortHeldElsewhere() {
    std::vector<uint64_t> held;
    for (const char* path : {"/proc/net/udp", "/proc/net/udp6"}) {
        if (auto text = ReadText(path)) {
            auto inodes = UdpPortInodes(*text, kAnswerPort);
            held.insert(held.end(), inodes.begin(), inodes.end());
        }
    }
    if (held.empty())
        return false;
    std::set<uint64_t> mine;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        if (!ec && target.rfind("socket:[", 0) == 0)
            mine.insert(std::strtoull(target.c_str() + 8, nullptr, 10));
    }
    for (uint64_t inode : held) {
        if (!mine.contains(inode))
            return true;
    }
    return false;
}

ScanConditions ReadScanConditions(const std::string& adapter) {
    ScanConditions c;
    c.adapter = ReadAdapterFacts(adapter);
    ReadFirewall(&c);
    c.answerPortHeldElsewhere = AnswerPortHeldElsewhere();
    return c;
}

}  // namespace kelmora::core
