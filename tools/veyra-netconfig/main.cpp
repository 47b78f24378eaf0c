// veyra-netconfig INTERFACE ADDRESS MASK GATEWAY
//
// The privileged part of veyra's Local Network dialog, run through pkexec (or
// directly by root). It sets a static IPv4 address, mask and default gateway
// on one interface: as a NetworkManager connection profile where
// NetworkManager manages the interface (so the address survives a reboot),
// with iproute2 where it does not. Only an adapter the scan can run on (an
// Ethernet adapter, never the loopback one) is changed. Every argument is checked here, not by the
// caller, and what cannot be a host address or a reachable gateway is refused
// before anything changes; the system's tools are started with argument
// vectors, never a shell. A gateway of 0.0.0.0 sets no default route.
//
// All or nothing: what was there is read first, and put back when a step
// fails or the address does not show on the interface afterwards (exit 1).
#include "platform/ascii_text.h"
#include "platform/packet_sockets.h"
#include "platform/run_program.h"
#include "tools/veyra-netconfig/netconfig_apply.h"
#include "tools/veyra-netconfig/netconfig_plan.h"
#include "tools/veyra-netconfig/netconfig_request.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kelmora;
using namespace netconfig;

constexpr int kToolTimeoutMs = 30000;
// How long the new address may take to show on the interface.
constexpr int kAddressWaitMs = 4000;

bool InterfaceHasAddress(const std::string& interface, uint32_t address) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || interface != a->ifa_name)
            continue;
        found = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr) == address;
    }
    ::freeifaddrs(list);
    return found;
}

// Only an adapter the scan can run on is the dialog's to change: never the
// loopback adapter (its 127.0.0.1 is what local programs talk over), nor a
// tunnel, bridge port or other adapter that is not Ethernet.
std::optional<std::string> RefuseAdapter(const std::string& interface) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::memcpy(ifr.ifr_name, interface.data(), std::min(interface.size(), size_t(IFNAMSIZ - 1)));
    const bool flagsRead = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!flagsRead)
        return std::string("its flags cannot be read");
    if (ifr.ifr_flags & IFF_LOOPBACK)
        return std::string("the loopback adapter is not changed");
    const platform::OpenError e = platform::CheckDiscoveryAdapter(interface.c_str());
    if (e != platform::OpenError::None)
        return std::string(platform::OpenErrorText(e)) + ", so no scan runs on it";
    return std::nullopt;
}

CommandResult RunCommand(const Command& argv) {
    auto r = platform::RunProgram(argv, kToolTimeoutMs);
    if (!r.started)
        return {false, "cannot run " + r.error};
    if (r.timedOut)
        return {false, argv[0] + " gave no answer within 30 s"};
    if (r.exitStatus != 0) {
        std::string why(platform::TrimBlanks(r.err.empty() ? r.out : r.err));
        return {false, argv[0] + " failed: " + why};
    }
    return {true, {}};
}

// The output of a command that only reads; nullopt when it failed.
std::optional<std::string> ReadOutput(const Command& argv) {
    auto r = platform::RunProgram(argv, kToolTimeoutMs);
    if (!r.started || r.timedOut || r.exitStatus != 0)
        return std::nullopt;
    return r.out;
}

struct Plan {
    std::vector<Command> change, restore;
};

// NetworkManager's plan when it manages the interface: the connection active
// on it, else the one profile of ours for it, else a new one. nullopt with no
// error when NetworkManager does not manage the interface.
std::optional<Plan> NmPlan(const NetconfigRequest& r, const std::string& nmcli,
                           std::string* error) {
    if (nmcli.empty())
        return std::nullopt;
    auto state = ReadOutput({nmcli, "-g", "GENERAL.STATE", "device", "show", r.interface});
    if (!state || state->find("unmanaged") != std::string::npos)
        return std::nullopt;
    NmTarget target;
    if (auto active = ReadOutput(NmActiveConnectionsCommand(nmcli)))
        target.uuid = NmUuidWhere(*active, r.interface);
    target.active = !target.uuid.empty();
    if (target.uuid.empty()) {
        if (auto all = ReadOutput(NmConnectionsCommand(nmcli)))
            target.uuid = NmUuidWhere(*all, NmProfileName(r.interface));
    }
    if (!target.uuid.empty()) {
        auto settings = ReadOutput(NmShowIpv4Command(nmcli, target.uuid));
        auto before = settings ? ParseNmIpv4(*settings) : std::nullopt;
        if (!before) {
            *error = "cannot read the settings of the connection profile; nothing was changed";
            return std::nullopt;
        }
        target.before = *before;
    }
    return Plan{NmCommands(r, nmcli, target), NmRestoreCommands(r, nmcli, target)};
}

std::optional<Plan> IpPlan(const NetconfigRequest& r, const std::string& ip, std::string* error) {
    IpSnapshot before;
    auto addresses = ReadOutput(IpShowAddressesCommand(ip, r.interface));
    auto routes = ReadOutput(IpShowDefaultRoutesCommand(ip));
    auto savedAddresses = addresses ? ParseIpAddresses(*addresses) : std::nullopt;
    auto savedRoutes = routes ? ParseIpDefaultRoutes(*routes) : std::nullopt;
    if (!savedAddresses || !savedRoutes) {
        *error = "cannot read the interface's present settings; nothing was changed";
        return std::nullopt;
    }
    before.addresses = *savedAddresses;
    before.defaults = *savedRoutes;
    return Plan{IpCommands(r, ip), IpRestoreCommands(before, r.interface, ip)};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string error;
    auto request = ParseRequest(args, &error);
    if (!request) {
        std::fprintf(stderr, "veyra-netconfig: %s\n", error.c_str());
        return kExitBadArgument;
    }
    if (::if_nametoindex(request->interface.c_str()) == 0) {
        std::fprintf(stderr, "veyra-netconfig: no interface named \"%s\"\n",
                     request->interface.c_str());
        return kExitBadArgument;
    }
    if (auto why = RefuseAdapter(request->interface)) {
        std::fprintf(stderr, "veyra-netconfig: refused interface \"%s\": %s\n",
                     request->interface.c_str(), why->c_str());
        return kExitBadArgument;
    }
    const std::string nmcli = platform::FindExecutable({"/usr/bin/nmcli", "/bin/nmcli"});
    std::string why;
    std::optional<Plan> plan = NmPlan(*request, nmcli, &why);
    if (!plan && why.empty()) {
        const std::string ip =
            platform::FindExecutable({"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"});
        if (ip.empty()) {
            std::fprintf(stderr, "veyra-netconfig: neither NetworkManager nor ip is available\n");
            return kExitFailed;
        }
        plan = IpPlan(*request, ip, &why);
    }
    if (!plan) {
        std::fprintf(stderr, "veyra-netconfig: %s\n", why.c_str());
        return kExitFailed;
    }
    const ChangeOutcome outcome = ApplyAllOrNothing(plan->change, plan->restore, RunCommand, [&] {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kAddressWaitMs);
        for (;;) {
            if (InterfaceHasAddress(request->interface, request->address))
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    if (outcome.exitCode != kExitOk)
        std::fprintf(stderr, "veyra-netconfig: %s\n", outcome.message.c_str());
    return outcome.exitCode;
}
