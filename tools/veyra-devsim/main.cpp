// veyra-devsim: a simulated fleet of Kelmora devices on one network interface.
#include "control_socket.h"
#include "device_addresses.h"
#include "event_log.h"
#include "fleet.h"
#include "link_port.h"
#include "link_simulator.h"
#include "network_monitor.h"
#include "sim_options.h"
#include "topology.h"
#include "udp_port.h"
#include "udp_responder.h"
#include "veyra-devsim_help.h"

#include <sys/signalfd.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>

using namespace kelmora::devsim;

namespace {

nlohmann::json DeviceJson(const SimDevice& d, bool attach) {
    nlohmann::json j = {{"mac", FormatMac(d.mac)},
                        {"ip", FormatIpv4(d.ip)},
                        {"mask", FormatIpv4(d.mask)},
                        {"gateway", FormatIpv4(d.gateway)},
                        {"model", d.model},
                        {"version", d.version},
                        {"location", d.location},
                        {"ring_role", d.ringRole},
                        {"malformed", MalformModeName(d.malform)},
                        {"type", d.udp.enabled ? "udp" : "link"},
                        {"udp_malformed", UdpMalformName(d.udp.malform)}};
    if (d.uplink)
        j["uplink"] = FormatMac(*d.uplink);
    if (attach)
        j["attach"] = true;
    return j;
}

}  // namespace

int main(int argc, char** argv) {
    SimOptions options;
    std::string error;
    if (!ParseSimOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "veyra-devsim: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(kelmora::help::kText, stdout);
        return 0;
    }
    if (options.version) {
        std::puts("veyra-devsim " KELMORA_VERSION);
        return 0;
    }
    if (!options.controlSend.empty()) {
        std::string reply;
        if (!SendControlLine(options.controlPath, options.controlSend, &reply, &error)) {
            std::fprintf(stderr, "veyra-devsim: %s\n", error.c_str());
            return 1;
        }
        std::puts(reply.c_str());
        return reply.rfind("ok", 0) == 0 ? 0 : 1;
    }
    std::vector<SimDevice> devices;
    std::optional<size_t> attach;
    if (!BuildFleet(options, &devices, &error, &attach)) {
        std::fprintf(stderr, "veyra-devsim: %s\n", error.c_str());
        return 2;
    }
    if (options.check) {
        for (size_t i = 0; i < devices.size(); ++i) {
            std::puts(DeviceJson(devices[i], attach == i)
                          .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                          .c_str());
        }
        return 0;
    }

    // Signals arrive through a descriptor so the loop ends cleanly and the
    // control socket file is removed.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);

    EventLog events;
    if (!options.eventsPath.empty() && !events.Open(options.eventsPath, &error)) {
        std::fprintf(stderr, "veyra-devsim: %s\n", error.c_str());
        return 2;
    }
    auto port = LinkPort::Open(options.interface, &error);
    if (!port) {
        std::fprintf(stderr, "veyra-devsim: %s\n", error.c_str());
        return 1;
    }
    std::unique_ptr<ControlSocket> control;
    if (!options.controlPath.empty()) {
        control = ControlSocket::Open(options.controlPath, &error);
        if (!control) {
            std::fprintf(stderr, "veyra-devsim: %s\n", error.c_str());
            return 1;
        }
    }

    // Removes the addresses it added when main returns, also after a signal.
    std::unique_ptr<DeviceAddresses> addresses;
    if (!options.sharedAddress) {
        addresses = DeviceAddresses::Open(options.interface, &error);
        if (!addresses) {
            std::fprintf(stderr, "veyra-devsim: %s; devices fetch from the interface's address\n",
                         error.c_str());
        }
    }
    Cabling cabling = BuildCabling(devices, attach);
    Fleet fleet(std::move(devices), options.delayMs, options.spreadMs);
    NetworkMonitor network(&fleet, std::move(cabling), &events);
    // The UDP port is open before "started" is written: a test that waits
    // for that event may probe at once.
    std::unique_ptr<UdpPort> udpPort;
    std::unique_ptr<UdpResponder> udp;
    if (HasUdpDevices(fleet)) {
        udpPort = UdpPort::Open(options.interface, &error);
        if (!udpPort) {
            std::fprintf(stderr, "veyra-devsim: %s\n", error.c_str());
            return 1;
        }
        udp = std::make_unique<UdpResponder>(&fleet, udpPort.get(), &events);
    }
    events.Write("started", 0,
                 {{"interface", options.interface},
                  {"devices", fleet.Size()},
                  {"control", options.controlPath},
                  {"attach", attach ? FormatMac(fleet.Device(*attach).mac) : ""},
                  {"own_addresses", addresses != nullptr}});
    if (options.eventsPath != "-") {
        std::fprintf(stderr, "veyra-devsim: %zu device(s) answering on %s\n", fleet.Size(),
                     options.interface.c_str());
    }
    LinkSimulator sim(&fleet, port.get(), control.get(), &events);
    if (udp)
        sim.AddSidePort(udp.get());
    if (network.Enabled())
        sim.SetNetwork(&network);
    sim.SetDeviceAddresses(addresses.get());
    int rc = sim.Run(RunLimits{options.durationSec, signalFd});
    if (signalFd >= 0)
        close(signalFd);
    return rc;
}
