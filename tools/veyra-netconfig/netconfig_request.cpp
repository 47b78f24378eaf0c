#include "netconfig_request.h"

#include "platform/ipv4_text.h"

namespace kelmora::netconfig {

bool IsInterfaceName(const std::string& name) {
    if (name.empty() || name.size() > 15 || name == "." || name == ".." || name[0] == '-')
        return false;
    for (unsigned char c : name)
        if (c == '/' || c <= ' ' || c == 0x7F || c == ':')
            return false;
    return true;
}

int PrefixOfMask(uint32_t mask) {
    const uint32_t inverted = ~mask;
    if ((inverted & (inverted + 1)) != 0)  // the host part must be 0...01...1
        return -1;
    int prefix = 0;
    for (uint32_t m = mask; m & 0x80000000u; m <<= 1)
        ++prefix;
    return prefix;
}

std::optional<NetconfigRequest> ParseRequest(const std::vector<std::string>& args,
                                             std::string* error) {
    auto fail = [error](std::string text) {
        *error = std::move(text);
        return std::nullopt;
    };
    if (args.size() != 4)
        return fail("usage: veyra-netconfig INTERFACE ADDRESS MASK GATEWAY");
    for (const auto& a : args)
        if (!a.empty() && a[0] == '-')
            return fail("refused argument \"" + a + "\": options are not accepted");
    NetconfigRequest r;
    if (!IsInterfaceName(args[0]))
        return fail("refused interface name \"" + args[0] + "\"");
    r.interface = args[0];
    const char* names[] = {"address", "mask", "gateway"};
    uint32_t* slots[] = {&r.address, &r.mask, &r.gateway};
    for (int i = 0; i < 3; ++i) {
        auto v = platform::ParseIpv4Text(args[static_cast<size_t>(i) + 1]);
        if (!v)
            return fail(std::string("refused ") + names[i] + " \"" +
                        args[static_cast<size_t>(i) + 1] + "\": not a dotted IPv4 address");
        *slots[i] = *v;
    }
    r.prefix = PrefixOfMask(r.mask);
    if (r.prefix < 1)
        return fail("refused mask \"" + args[2] + "\": not a contiguous subnet mask");
    if (r.address == 0)
        return fail("refused address \"" + args[1] + "\"");
    return r;
}

std::vector<std::vector<std::string>> IpCommands(const NetconfigRequest& r, const std::string& ip) {
    const std::string cidr = platform::Ipv4Text(r.address) + "/" + std::to_string(r.prefix);
    std::vector<std::vector<std::string>> commands = {
        {ip, "-4", "address", "flush", "dev", r.interface},
        {ip, "-4", "address", "add", cidr, "dev", r.interface},
    };
    if (r.gateway != 0)
        commands.push_back({ip, "-4", "route", "replace", "default", "via",
                            platform::Ipv4Text(r.gateway), "dev", r.interface});
    return commands;
}

std::vector<std::vector<std::string>> NmCommands(const NetconfigRequest& r,
                                                 const std::string& nmcli,
                                                 const std::string& connection) {
    const std::string cidr = platform::Ipv4Text(r.address) + "/" + std::to_string(r.prefix);
    const std::string gateway = r.gateway != 0 ? platform::Ipv4Text(r.gateway) : "";
    std::vector<std::vector<std::string>> commands;
    std::string profile = connection;
    if (profile.empty()) {
        profile = "Kelmora " + r.interface;
        commands.push_back({nmcli, "connection", "add", "type", "ethernet", "ifname", r.interface,
                            "con-name", profile, "ipv4.method", "manual", "ipv4.addresses", cidr,
                            "ipv4.gateway", gateway});
    } else {
        commands.push_back({nmcli, "connection", "modify", "uuid", profile, "ipv4.method", "manual",
                            "ipv4.addresses", cidr, "ipv4.gateway", gateway});
        profile = connection;
    }
    commands.push_back({nmcli, "connection", "up", connection.empty() ? "id" : "uuid", profile,
                        "ifname", r.interface});
    return commands;
}

}  // namespace kelmora::netconfig
