#include "sim_options.h"

#include "fleet_file.h"
#include "topology.h"

#include <cstring>

namespace kelmora::devsim {

namespace {

// The result is false in every case, so a caller can set the message and leave in one return
// statement. A null error drops the text but still reports the failure.
bool Fail(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
    return false;
}

// Device keys accepted as --key VALUE for the generated group.
bool IsDeviceOption(const std::string& name) {
    static const char* const kKeys[] = {"ip",
                                        "mask",
                                        "gateway",
                                        "model",
                                        "version",
                                        "location",
                                        "ring-role",
                                        "ring-port-a",
                                        "ring-port-b",
                                        "ring-port",
                                        "ring-order",
                                        "ring-no",
                                        "port-macs",
                                        "delay-ms",
                                        "silent-after",
                                        "silent-between",
                                        "malformed",
                                        "fw-status",
                                        "fw-outcome",
                                        "fw-file-outcome",
                                        "fw-write-ms",
                                        "fw-reboot-ms",
                                        "fw-blksize",
                                        "fw-windowsize",
                                        "fw-new-version",
                                        "uplink",
                                        "fw-block-us",
                                        "fw-retries",
                                        "fw-retry-ms"};
    for (const char* k : kKeys) {
        if (name == k)
            return true;
    }
    return false;
}

}  // namespace

bool ParseSimOptions(int argc, const char* const* argv, SimOptions* o, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasInlineValue = false;
        if (arg.rfind("--", 0) == 0) {
            if (size_t eq = arg.find('='); eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasInlineValue = true;
            }
        }
        auto need = [&](std::string* out) {
            if (hasInlineValue) {
                *out = value;
                return true;
            }
            if (i + 1 >= argc)
                return false;
            *out = argv[++i];
            return true;
        };
        auto number = [&](int64_t lo, int64_t hi, int64_t* out) {
            std::string text;
            if (!need(&text))
                return Fail(error, arg + " needs a value");
            auto n = ParseInteger(text);
            if (!n || *n < lo || *n > hi) {
                return Fail(error, arg + ": expected a number from " + std::to_string(lo) + " to " +
                                       std::to_string(hi) + ", got \"" + text + "\"");
            }
            *out = *n;
            return true;
        };

        int64_t n = 0;
        std::string text;
        if (arg == "-h" || arg == "--help") {
            o->help = true;
        } else if (arg == "--version") {
            o->version = true;
        } else if (arg == "-i" || arg == "--interface") {
            if (!need(&o->interface))
                return Fail(error, arg + " needs an interface name");
        } else if (arg == "-f" || arg == "--fleet") {
            if (!need(&text))
                return Fail(error, arg + " needs a file name");
            o->fleetFiles.push_back(text);
        } else if (arg == "-n" || arg == "--count") {
            if (!number(0, 1000000, &n))
                return false;
            o->count = size_t(n);
        } else if (arg == "--mac-base") {
            if (!need(&text))
                return Fail(error, arg + " needs a MAC address");
            auto m = ParseMac(text);
            if (!m)
                return Fail(error, arg + ": not a MAC address: \"" + text + "\"");
            o->macBase = *m;
        } else if (arg == "--ip-base") {
            if (!need(&text))
                return Fail(error, arg + " needs an IPv4 address");
            auto ip = ParseIpv4(text);
            if (!ip)
                return Fail(error, arg + ": not an IPv4 address: \"" + text + "\"");
            o->ipBase = *ip;
        } else if (arg == "--delay") {
            if (!number(0, 600000, &n))
                return false;
            o->delayMs = int(n);
        } else if (arg == "--spread") {
            if (!number(0, 600000, &n))
                return false;
            o->spreadMs = int(n);
        } else if (arg == "--control") {
            if (!need(&o->controlPath))
                return Fail(error, arg + " needs a socket path");
        } else if (arg == "--control-send") {
            if (!need(&o->controlSend))
                return Fail(error, arg + " needs a control line");
        } else if (arg == "--events-json") {
            if (!need(&o->eventsPath))
                return Fail(error, arg + " needs a file name or -");
        } else if (arg == "--duration") {
            if (!number(0, 31536000, &n))
                return false;
            o->durationSec = double(n);
        } else if (arg == "--check") {
            o->check = true;
        } else if (arg == "--shared-address") {
            o->sharedAddress = true;
        } else if (arg.rfind("--", 0) == 0 && IsDeviceOption(arg.substr(2))) {
            if (!need(&text))
                return Fail(error, arg + " needs a value");
            o->deviceKeys.emplace_back(arg.substr(2), text);
        } else {
            return Fail(error, "unknown option \"" + arg + "\" (see --help)");
        }
    }
    if (o->help || o->version)
        return true;
    if (!o->controlSend.empty()) {
        if (o->controlPath.empty())
            return Fail(error, "--control-send needs --control PATH");
        return true;
    }
    if (!o->check && o->interface.empty()) {
        return Fail(error, "no interface given: use -i IFACE (or --check to only list the fleet)");
    }
    if (o->fleetFiles.empty() && o->count == 0) {
        return Fail(error, "no devices: give --fleet FILE and/or --count N");
    }
    return true;
}

bool BuildFleet(const SimOptions& o, std::vector<SimDevice>* devices, std::string* error,
                std::optional<size_t>* attach) {
    NetworkSpec network;
    for (const auto& path : o.fleetFiles) {
        if (!LoadFleetFile(path, devices, error, &network))
            return false;
    }
    if (o.count > 0) {
        SimDevice proto;
        for (const auto& [key, value] : o.deviceKeys) {
            std::string why;
            if (!ApplyDeviceKey(&proto, key, value, &why))
                return Fail(error, "--" + why);
        }
        if (proto.uplink)
            proto.uplinkWhere = "--uplink";
        for (auto& d : GenerateDevices(proto, o.count, o.macBase, o.ipBase)) {
            devices->push_back(std::move(d));
        }
    } else if (!o.deviceKeys.empty()) {
        return Fail(error, "--" + o.deviceKeys.front().first +
                               " applies to generated devices: add --count N");
    }
    if (devices->empty())
        return Fail(error, "the fleet has no devices");
    if (!CheckUniqueMacs(*devices, error))
        return false;
    std::optional<size_t> resolved;
    if (!ResolveNetwork(*devices, network, &resolved, error))
        return false;
    if (attach)
        *attach = resolved;
    return true;
}

}  // namespace kelmora::devsim
