#include "fleet_file.h"

#include "platform/ascii_text.h"

#include <fstream>
#include <set>
#include <sstream>

namespace kelmora::devsim {

namespace {

using platform::TrimBlanks;

// Changes ASCII letters only, whatever the locale: "Silent-After" becomes "silent_after".
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c == '-')
            c = '_';  // command-line spelling of the same key
    }
    return out;
}

// Port MACs that are all zero count as not given, which tells the callers to derive them from the
// device's own MAC.
bool AllZero(const std::array<Mac, 8>& macs) {
    for (const auto& m : macs) {
        for (uint8_t b : m) {
            if (b)
                return false;
        }
    }
    return true;
}

// The constant false lets a caller report and fail in a single return statement. With a null error
// the text is dropped.
bool Fail(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
    return false;
}

}  // namespace

bool ApplyDeviceKey(SimDevice* d, std::string_view rawKey, std::string_view value,
                    std::string* error) {
    const std::string key = Lower(TrimBlanks(rawKey));
    value = TrimBlanks(value);
    auto bad = [&](const char* what) {
        return Fail(error, key + ": " + what + " (got \"" + std::string(value) + "\")");
    };
    if (key == "mac") {
        auto m = ParseMac(value);
        if (!m)
            return bad("not a MAC address");
        d->mac = *m;
    } else if (key == "ip" || key == "mask" || key == "gateway") {
        auto ip = ParseIpv4(value);
        if (!ip)
            return bad("not an IPv4 address");
        (key == "ip" ? d->ip : key == "mask" ? d->mask : d->gateway) = *ip;
    } else if (key == "model") {
        d->model = std::string(value);
    } else if (key == "version") {
        d->version = std::string(value);
    } else if (key == "location") {
        d->location = std::string(value);
    } else if (key == "ring_role") {
        auto r = ParseRingRole(value);
        if (!r)
            return bad("expected M, S, off or a number");
        d->ringRole = *r;
    } else if (key == "ring_port_a" || key == "ring_port_b") {
        auto p = ParseRingPort(value);
        if (!p)
            return bad("expected B|NB,on|off,PORT");
        (key == "ring_port_a" ? d->ringA : d->ringB) = *p;
    } else if (key == "ring_port" || key == "ring_no") {
        auto n = ParseInteger(value);
        if (!n || *n < 1 || *n > 256)
            return bad("expected 1..256");
        (key == "ring_port" ? d->ringPort : d->ringNo) = uint8_t(*n - 1);
    } else if (key == "ring_order") {
        auto n = ParseInteger(value);
        if (!n || *n < 0 || *n > 255)
            return bad("expected 0..255");
        d->ringOrder = uint8_t(*n);
    } else if (key == "port_macs") {
        std::array<Mac, 8> macs{};
        std::string text(value);
        std::istringstream in(text);
        std::string item;
        size_t n = 0;
        while (std::getline(in, item, ',')) {
            auto m = ParseMac(item);
            if (!m || n == 8)
                return bad("expected eight MAC addresses separated by commas");
            macs[n++] = *m;
        }
        if (n != 8)
            return bad("expected eight MAC addresses separated by commas");
        d->portMacs = macs;
    } else if (key == "delay_ms") {
        auto n = ParseInteger(value);
        if (!n || *n < 0 || *n > 600000)
            return bad("expected 0..600000");
        d->delayMs = int(*n);
    } else if (key == "silent_after") {
        auto n = ParseInteger(value);
        if (!n || *n < 0)
            return bad("expected seconds");
        d->silentAfterSec = double(*n);
    } else if (key == "silent_between") {
        auto w = ParseSilenceWindow(value);
        if (!w)
            return bad("expected FROM-TO seconds, FROM < TO");
        d->silentWindows.push_back(*w);
    } else if (key == "malformed") {
        auto m = ParseMalformMode(value, &d->shortLength);
        if (!m)
            return bad("expected none, bad-magic, length-157, short[:14..169] or command-4");
        d->malform = *m;
    } else if (key == "ip_set") {
        if (value != "take" && value != "ignore")
            return bad("expected take or ignore");
        d->ignoreIpSet = value == "ignore";
    } else if (key == "uplink") {
        if (platform::EqualNoCase(value, "none")) {
            d->uplink.reset();
        } else {
            auto m = ParseMac(value);
            if (!m)
                return bad("not a MAC address (or none)");
            d->uplink = *m;
            d->uplinkWhere = "uplink";
        }
    } else if (key == "fw_status") {
        auto w = ParseStatusWords(value);
        if (!w)
            return bad("expected numbers such as 2 or 0xA0000002, separated by commas");
        d->fwStatusWords = *w;
    } else if (auto udp = ApplyUdpKey(&d->udp, key, value, error)) {
        return *udp;
    } else if (auto applied = ApplyFirmwareKey(&d->firmware, key, value, error)) {
        return *applied;
    } else {
        return Fail(error, "unknown key \"" + std::string(rawKey) + "\"");
    }
    return true;
}

// Makes count copies of proto, where copy i lies i steps from both bases. Everything else, such as
// delays and firmware options, is the same in each.
std::vector<SimDevice> GenerateDevices(const SimDevice& proto, size_t count, const Mac& macBase,
                                       const Ipv4& ipBase) {
    std::vector<SimDevice> out;
    out.reserve(count);
    // Decided once from the prototype: port MACs given there are shared by every copy, otherwise
    // each copy derives its own.
    const bool derivePorts = AllZero(proto.portMacs);
    for (size_t i = 0; i < count; ++i) {
        SimDevice d = proto;
        d.mac = MacPlus(macBase, i);
        d.ip = IpPlus(ipBase, uint32_t(i));
        if (derivePorts)
            d.portMacs = DefaultPortMacs(d.mac);
        out.push_back(std::move(d));
    }
    return out;
}

namespace {

enum class Section { None, Defaults, Device, Generate, Network };

// The section being read. The count and the two bases are used only by [generate], and line is
// that of the header, for errors found once the section is complete.
struct Group {
    Section section = Section::None;
    SimDevice device;
    bool hasMac = false;
    // -1 means no count was given, which is an error for [generate]; 0 is allowed and makes no
    // devices.
    int64_t count = -1;
    std::optional<Mac> macBase;
    std::optional<Ipv4> ipBase;
    size_t line = 0;
};

bool FinishGroup(Group& g, SimDevice* defaults, std::vector<SimDevice>* devices,
                 std::string* error) {
    const std::string where = "line " + std::to_string(g.line) + ": ";
    switch (g.section) {
        case Section::None:
        case Section::Network:
            return true;
        case Section::Defaults:
            *defaults = g.device;
            return true;
        case Section::Device:
            if (!g.hasMac)
                return Fail(error, where + "[device] needs a mac");
            if (AllZero(g.device.portMacs))
                g.device.portMacs = DefaultPortMacs(g.device.mac);
            devices->push_back(g.device);
            return true;
        case Section::Generate:
            if (g.count < 0)
                return Fail(error, where + "[generate] needs a count");
            if (!g.macBase)
                return Fail(error, where + "[generate] needs a mac_base");
            if (!g.ipBase)
                return Fail(error, where + "[generate] needs an ip_base");
            for (auto& d : GenerateDevices(g.device, size_t(g.count), *g.macBase, *g.ipBase)) {
                devices->push_back(std::move(d));
            }
            return true;
    }
    return true;
}

// One key of [network].
bool ApplyNetworkKey(NetworkSpec* network, const std::string& key, std::string_view value,
                     const std::string& where, std::string* error) {
    if (key != "attach")
        return Fail(error, where + "unknown key \"" + key + "\" in [network] (expected attach)");
    auto mac = ParseMac(value);
    if (!mac)
        return Fail(error,
                    where + "attach: not a MAC address (got \"" + std::string(value) + "\")");
    if (network->attach && *network->attach != *mac) {
        return Fail(error, where + "attach: the fleet is already attached at " +
                               FormatMac(*network->attach) + " (" + network->attachWhere + ")");
    }
    network->attach = *mac;
    network->attachWhere = where.substr(0, where.size() - 2);  // without ": "
    return true;
}

}  // namespace

bool ParseFleetText(std::string_view text, std::vector<SimDevice>* devices, std::string* error,
                    NetworkSpec* network) {
    NetworkSpec unused;
    if (!network)
        network = &unused;
    SimDevice defaults;
    Group group;
    size_t lineNo = 0;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = TrimBlanks(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        ++lineNo;
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        const std::string where = "line " + std::to_string(lineNo) + ": ";

        if (line.front() == '[') {
            if (line.back() != ']')
                return Fail(error, where + "section without closing ]");
            if (!FinishGroup(group, &defaults, devices, error))
                return false;
            std::string name = Lower(TrimBlanks(line.substr(1, line.size() - 2)));
            group = Group{};
            group.line = lineNo;
            group.device = defaults;
            if (name == "defaults") {
                group.section = Section::Defaults;
            } else if (name == "device") {
                group.section = Section::Device;
            } else if (name == "generate") {
                group.section = Section::Generate;
            } else if (name == "network") {
                group.section = Section::Network;
            } else {
                return Fail(error, where + "unknown section [" + name +
                                       "] (expected defaults, device, generate or network)");
            }
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            return Fail(error, where + "expected key = value");
        if (group.section == Section::None) {
            return Fail(error, where + "key outside a section");
        }
        std::string key = Lower(TrimBlanks(line.substr(0, eq)));
        std::string_view value = TrimBlanks(line.substr(eq + 1));
        std::string why;
        if (group.section == Section::Network) {
            if (!ApplyNetworkKey(network, key, value, where, error))
                return false;
        } else if (group.section == Section::Generate && key == "count") {
            auto n = ParseInteger(value);
            if (!n || *n < 0 || *n > 1000000)
                return Fail(error, where + "count: expected 0..1000000");
            group.count = *n;
        } else if (group.section == Section::Generate && key == "mac_base") {
            group.macBase = ParseMac(value);
            if (!group.macBase)
                return Fail(error, where + "mac_base: not a MAC address");
        } else if (group.section == Section::Generate && key == "ip_base") {
            group.ipBase = ParseIpv4(value);
            if (!group.ipBase)
                return Fail(error, where + "ip_base: not an IPv4 address");
        } else if (!ApplyDeviceKey(&group.device, key, value, &why)) {
            return Fail(error, where + why);
        } else if (key == "mac") {
            if (group.section != Section::Device) {
                return Fail(error, where + "mac belongs in a [device] section");
            }
            group.hasMac = true;
        } else if (key == "uplink") {
            group.device.uplinkWhere = "line " + std::to_string(lineNo);
        }
    }
    if (!FinishGroup(group, &defaults, devices, error))
        return false;
    return CheckUniqueMacs(*devices, error);
}

bool LoadFleetFile(const std::string& path, std::vector<SimDevice>* devices, std::string* error,
                   NetworkSpec* network) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Fail(error, "cannot open fleet file " + path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    NetworkSpec unused;
    if (!network)
        network = &unused;
    const size_t first = devices->size();
    const bool hadAttach = network->attach.has_value();
    std::string why;
    if (!ParseFleetText(buffer.str(), devices, &why, network))
        return Fail(error, path + ": " + why);
    // Later checks name the file as well as the line.
    for (size_t i = first; i < devices->size(); ++i) {
        SimDevice& d = (*devices)[i];
        if (d.uplink)
            d.uplinkWhere = path + ": " + d.uplinkWhere;
    }
    if (!hadAttach && network->attach)
        network->attachWhere = path + ": " + network->attachWhere;
    return true;
}

bool CheckUniqueMacs(const std::vector<SimDevice>& devices, std::string* error) {
    std::set<Mac> seen;
    for (const auto& d : devices) {
        // insert reports false when the MAC is already in the set. Only the first repeat found is
        // named.
        if (!seen.insert(d.mac).second) {
            return Fail(error, "two devices share the MAC " + FormatMac(d.mac));
        }
    }
    return true;
}

}  // namespace kelmora::devsim
