// veyra-netconfig INTERFACE ADDRESS MASK GATEWAY
//
// The privileged part of veyra's Local Network dialog, run through pkexec (or
// directly by root). It sets a static IPv4 address, mask and default gateway
// on one interface: as a NetworkManager connection profile where
// NetworkManager manages the interface (so the address survives a reboot),
// with iproute2 where it does not. Every argument is checked here, not by the
// caller; the system's tools are started with argument vectors, never a shell.
// A gateway of 0.0.0.0 sets no default route.
#include "platform/ascii_text.h"
#include "platform/run_program.h"
#include "tools/veyra-netconfig/netconfig_request.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kelmora;
using netconfig::NetconfigRequest;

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

// The UUID of the NetworkManager connection active on the interface; nullopt
// when NetworkManager does not run or does not manage the interface.
std::optional<std::string> ManagedBy(const std::string& nmcli, const std::string& interface) {
    if (nmcli.empty())
        return std::nullopt;
    auto state = platform::RunProgram({nmcli, "-g", "GENERAL.STATE", "device", "show", interface},
                                      kToolTimeoutMs);
    if (!state.started || state.exitStatus != 0 || state.out.find("unmanaged") != std::string::npos)
        return std::nullopt;
    auto active = platform::RunProgram(
        {nmcli, "-t", "-f", "UUID,DEVICE", "connection", "show", "--active"}, kToolTimeoutMs);
    if (active.started && active.exitStatus == 0) {
        size_t at = 0;
        while (at < active.out.size()) {
            size_t nl = active.out.find('\n', at);
            std::string line = active.out.substr(at, nl == std::string::npos ? nl : nl - at);
            at = nl == std::string::npos ? active.out.size() : nl + 1;
            size_t colon = line.find(':');
            if (colon != std::string::npos && line.substr(colon + 1) == interface)
                return line.substr(0, colon);
        }
    }
    return std::string();
}

int Run(const std::vector<std::vector<std::string>>& commands) {
    for (const auto& argv : commands) {
        auto r = platform::RunProgram(argv, kToolTimeoutMs);
        if (!r.started) {
            std::fprintf(stderr, "veyra-netconfig: cannot run %s\n", r.error.c_str());
            return netconfig::kExitFailed;
        }
        if (r.exitStatus != 0 || r.timedOut) {
            std::string why(platform::TrimBlanks(r.err.empty() ? r.out : r.err));
            if (r.timedOut)
                why = "no answer within 30 s";
            std::fprintf(stderr, "veyra-netconfig: %s failed: %s\n", argv[0].c_str(), why.c_str());
            return netconfig::kExitFailed;
        }
    }
    return netconfig::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string error;
    auto request = netconfig::ParseRequest(args, &error);
    if (!request) {
        std::fprintf(stderr, "veyra-netconfig: %s\n", error.c_str());
        return netconfig::kExitBadArgument;
    }
    if (::if_nametoindex(request->interface.c_str()) == 0) {
        std::fprintf(stderr, "veyra-netconfig: no interface named \"%s\"\n",
                     request->interface.c_str());
        return netconfig::kExitBadArgument;
    }
    const std::string nmcli = platform::FindExecutable({"/usr/bin/nmcli", "/bin/nmcli"});
    int rc;
    if (auto connection = ManagedBy(nmcli, request->interface)) {
        rc = Run(netconfig::NmCommands(*request, nmcli, *connection));
    } else {
        const std::string ip =
            platform::FindExecutable({"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"});
        if (ip.empty()) {
            std::fprintf(stderr, "veyra-netconfig: neither NetworkManager nor ip is available\n");
            return netconfig::kExitFailed;
        }
        rc = Run(netconfig::IpCommands(*request, ip));
    }
    if (rc != netconfig::kExitOk)
        return rc;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kAddressWaitMs);
    while (!InterfaceHasAddress(request->interface, request->address) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return netconfig::kExitOk;
}
