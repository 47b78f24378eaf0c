#include "sim_options.h"

#include "fleet_file.h"

#include <cstring>

namespace kelmora::devsim {

namespace {

bool Fail(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
    return false;
}

// Device keys accepted as --key VALUE for the generated group.
bool IsDeviceOption(const std::string& name) {
    static const char* const kKeys[] = {
        "ip",        "mask",        "gateway",      "model",          "version",    "location",
        "ring-role", "ring-port-a", "ring-port-b",  "ring-port",      "ring-order", "ring-no",
        "port-macs", "delay-ms",    "silent-after", "silent-between", "malformed",  "fw-status"};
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

bool BuildFleet(const SimOptions& o, std::vector<SimDevice>* devices, std::string* error) {
    for (const auto& path : o.fleetFiles) {
        if (!LoadFleetFile(path, devices, error))
            return false;
    }
    if (o.count > 0) {
        SimDevice proto;
        for (const auto& [key, value] : o.deviceKeys) {
            std::string why;
            if (!ApplyDeviceKey(&proto, key, value, &why))
                return Fail(error, "--" + why);
        }
        for (auto& d : GenerateDevices(proto, o.count, o.macBase, o.ipBase)) {
            devices->push_back(std::move(d));
        }
    } else if (!o.deviceKeys.empty()) {
        return Fail(error, "--" + o.deviceKeys.front().first +
                               " applies to generated devices: add --count N");
    }
    if (devices->empty())
        return Fail(error, "the fleet has no devices");
    return CheckUniqueMacs(*devices, error);
}

std::string HelpText() {
    std::string text =
        "Usage: veyra-devsim -i IFACE [--fleet FILE]... [--count N [DEVICE OPTIONS]] [OPTIONS]\n"
        "\n"
        "Simulates a fleet of Kelmora link-layer devices on one network interface.\n"
        "Each device answers scan requests (commands 1, 5, 7, 1025) with its\n"
        "DeviceInfo (answers 2, 6, 8, 1026), applies IP_SET_REQ sent to its MAC and\n"
        "answers IP_SET_REP (4), answers ADDR_PAIR_REQ with 520 and FW_STATUS_REQ\n"
        "polls with FW_STATUS_REP (66) carrying its status word. Each device sends\n"
        "from its own MAC. Needs root or CAP_NET_RAW. Use it on a veth link or a\n"
        "lab switch, never on a plant network.\n"
        "\n"
        "Fleet:\n"
        "  -i, --interface IFACE   interface to answer on\n"
        "  -f, --fleet FILE        fleet file (repeatable; format below)\n"
        "  -n, --count N           generate N devices with consecutive MACs and addresses\n"
        "      --mac-base MAC      first generated MAC (default 02:4B:4D:00:00:01)\n"
        "      --ip-base IP        first generated address (default 192.168.0.101)\n"
        "      --KEY VALUE         any device key below (dashes for underscores, e.g.\n"
        "                          --ring-role M, --malformed bad-magic) for the\n"
        "                          generated devices\n"
        "\n"
        "Behaviour:\n"
        "      --delay MS          answer delay of devices without their own delay_ms\n"
        "      --spread MS         spread each broadcast's answers evenly over MS\n"
        "      --control PATH      listen on a Unix socket for control lines (below)\n"
        "      --control-send LINE with --control PATH: send LINE to a running\n"
        "                          simulator, print its reply and exit\n"
        "      --events-json FILE  write events as JSON lines (\"-\" = standard output)\n"
        "      --duration S        stop after S seconds (default: until Ctrl-C)\n"
        "      --check             print the fleet as JSON lines and exit (no network)\n"
        "  -h, --help              this text\n"
        "      --version           program version\n"
        "\n"
        "Device keys (fleet file KEY=VALUE, or --KEY VALUE for generated devices):\n";
    text += DeviceKeyHelp();
    text +=
        "\n"
        "Fleet file: sections [defaults] (keys for every later device), [device]\n"
        "(one device, mac required) and [generate] (count, mac_base, ip_base and any\n"
        "device key). Lines starting with # or ; are comments. Example:\n"
        "\n"
        "  [defaults]\n"
        "  model = KM-R8\n"
        "  mask = 255.255.255.0\n"
        "  [device]\n"
        "  mac = 02:4B:4D:00:00:01\n"
        "  ip = 192.168.0.11\n"
        "  location = Hall 2 cabinet 4\n"
        "  ring_role = M\n"
        "  ring_port_a = B,on,7\n"
        "  ring_port_b = NB,on,8\n"
        "  [generate]\n"
        "  count = 50\n"
        "  mac_base = 02:4B:4D:00:01:00\n"
        "  ip_base = 192.168.0.100\n"
        "  silent_after = 30\n"
        "\n"
        "Control lines (--control PATH; from a shell: veyra-devsim --control PATH\n"
        "--control-send 'silence 02:4B:4D:00:00:01 20'): one command per line, one\n"
        "reply line each, \"ok ...\" or \"error ...\". MAC may be \"all\".\n"
        "  silence MAC [SECONDS]   stop answering (for SECONDS, or until woken)\n"
        "  wake MAC                answer again\n"
        "  status MAC WORDS        status words for the next polls\n"
        "  malform MAC MODE        spoil scan answers (MODE as malformed=)\n"
        "  delay MAC MS            answer delay\n"
        "  show MAC                address and state\n"
        "\n"
        "Events (--events-json): one JSON object per line with \"event\" and \"t\"\n"
        "(seconds since start): started, request, ip_set, control, stopped.\n"
        "\n"
        "Example: veyra-devsim -i veth1 --count 200 --ring-role S --events-json -\n";
    return text;
}

}  // namespace kelmora::devsim
