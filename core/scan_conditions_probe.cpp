#include "core/scan_conditions_probe.h"

#include "platform/ipv4_interfaces.h"
#include "platform/link_state.h"
#include "platform/run_program.h"
#include "platform/unique_fd.h"

#include <arpa/inet.h>
#include <net/if.h>
// After net/if.h, whose definitions linux/if.h then leaves out.
#include <linux/wireless.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>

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

// The kernel's interface flags (platform::ReadLinkState) and the wireless
// query go through ioctl rather than /sys/class/net, which shows the network
// namespace it was mounted in, not necessarily the caller's.
AdapterFacts ReadAdapterFacts(const std::string& name) {
    AdapterFacts a;
    a.name = name;
    if (name.empty() || name.size() >= IFNAMSIZ || ::if_nametoindex(name.c_str()) == 0)
        return a;
    a.found = true;
    const platform::LinkState state = platform::ReadLinkState(name);
    a.up = state == platform::LinkState::kUp || state == platform::LinkState::kNoCarrier;
    if (a.up)
        a.carrier = state == platform::LinkState::kUp;
    const platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.valid()) {
        iwreq iwr{};
        std::memcpy(iwr.ifr_name, name.data(), name.size());
        a.wireless = ::ioctl(fd.get(), SIOCGIWNAME, &iwr) == 0;
    }
    std::error_code ec;
    a.wireless = a.wireless || std::filesystem::exists("/sys/class/net/" + name + "/wireless", ec);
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
