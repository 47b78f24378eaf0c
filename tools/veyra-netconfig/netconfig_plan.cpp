/*
 * Builds the argument vectors for ip and nmcli and parses what those tools print; it runs nothing
 * itself. For each tool there are commands that read the present state, parsers that turn the
 * output into a snapshot, and a pair of functions giving the change and its undoing. The snapshot
 * has to be taken before the change runs, since the restore commands are made from it. Parsers
 * return an empty optional for output they cannot rely on, which lets the caller give up with the
 * system untouched.
 */
#include "tools/veyra-netconfig/netconfig_plan.h"

#include "platform/ipv4_text.h"

#include <nlohmann/json.hpp>

namespace kelmora::netconfig {
namespace {

using nlohmann::json;

std::string Cidr(const NetconfigRequest& r) {
    return platform::Ipv4Text(r.address) + "/" + std::to_string(r.prefix);
}

// An empty value makes nmcli clear the gateway property, which is how a gateway of 0 removes an
// old one.
std::string GatewayText(const NetconfigRequest& r) {
    return r.gateway != 0 ? platform::Ipv4Text(r.gateway) : "";
}

std::optional<json> ParseArray(const std::string& text) {
    // With exceptions turned off, bad JSON yields a discarded value. Empty text is not valid JSON
    // either, so it counts as unreadable, unlike "[]".
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_array())
        return std::nullopt;
    return j;
}

// The lines of a tool's output, without their line ends.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        // A last line without a line end is kept, and so are empty lines, which ParseNmIpv4 needs
        // to count its values.
        lines.push_back(text.substr(at, nl == std::string::npos ? nl : nl - at));
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return lines;
}

}  // namespace

Command IpShowAddressesCommand(const std::string& ip, const std::string& interface) {
    return {ip, "-j", "-4", "address", "show", "dev", interface};
}

// Names no interface on purpose of the restore: a new default route can replace one that runs
// through another interface, so the routes of every interface are saved.
Command IpShowDefaultRoutesCommand(const std::string& ip) {
    return {ip, "-j", "-4", "route", "show", "default"};
}

// An empty list means the interface has no IPv4 address, which is a valid state to go back to; an
// empty optional means the state is unknown.
std::optional<std::vector<SavedAddress>> ParseIpAddresses(const std::string& text) {
    auto links = ParseArray(text);
    if (!links)
        return std::nullopt;
    std::vector<SavedAddress> out;
    for (const auto& link : *links) {
        if (!link.is_object() || !link.contains("addr_info") || !link["addr_info"].is_array())
            continue;
        for (const auto& a : link["addr_info"]) {
            // Entries without the needed fields are passed over, whereas a malformed address or
            // prefix below rejects the whole output.
            if (!a.is_object() || a.value("family", "") != "inet" || !a.contains("local") ||
                !a["local"].is_string() || !a.contains("prefixlen") ||
                !a["prefixlen"].is_number_integer())
                continue;
            SavedAddress s;
            s.local = a["local"].get<std::string>();
            s.prefix = a["prefixlen"].get<int>();
            // Optional; when it stays empty, IpRestoreCommands leaves the broadcast words out.
            if (a.contains("broadcast") && a["broadcast"].is_string())
                s.broadcast = a["broadcast"].get<std::string>();
            // Only what ip itself printed goes back into an argument vector.
            if (!platform::ParseIpv4Text(s.local) || s.prefix < 0 || s.prefix > 32 ||
                (!s.broadcast.empty() && !platform::ParseIpv4Text(s.broadcast)))
                return std::nullopt;
            out.push_back(s);
        }
    }
    return out;
}

std::optional<std::vector<SavedRoute>> ParseIpDefaultRoutes(const std::string& text) {
    auto routes = ParseArray(text);
    if (!routes)
        return std::nullopt;
    std::vector<SavedRoute> out;
    for (const auto& r : *routes) {
        if (!r.is_object() || r.value("dst", "") != "default" || !r.contains("dev") ||
            !r["dev"].is_string())
            continue;
        SavedRoute s;
        s.dev = r["dev"].get<std::string>();
        if (r.contains("gateway") && r["gateway"].is_string())
            s.gateway = r["gateway"].get<std::string>();
        // Without a metric the field keeps its default; IpRestoreCommands writes the metric when
        // it is 0 or more.
        if (r.contains("metric") && r["metric"].is_number_integer())
            s.metric = r["metric"].get<int>();
        // These texts later become arguments of ip, so a name or gateway of the wrong form voids
        // the snapshot.
        if (!IsInterfaceName(s.dev) || (!s.gateway.empty() && !platform::ParseIpv4Text(s.gateway)))
            return std::nullopt;
        out.push_back(s);
    }
    return out;
}

// The order matters: the flush removes the old addresses, the new address brings the route to its
// subnet, and only then can the kernel accept a gateway inside that subnet.
std::vector<Command> IpCommands(const NetconfigRequest& r, const std::string& ip) {
    std::vector<Command> commands = {
        {ip, "-4", "address", "flush", "dev", r.interface},
        {ip, "-4", "address", "add", Cidr(r), "dev", r.interface},
    };
    if (r.gateway != 0)
        commands.push_back(
            {ip, "-4", "route", "replace", "default", "via", GatewayText(r), "dev", r.interface});
    return commands;
}

std::vector<Command> IpRestoreCommands(const IpSnapshot& before, const std::string& interface,
                                       const std::string& ip) {
    // Clears whatever the change left behind, so adding the saved addresses cannot clash with it.
    std::vector<Command> commands = {{ip, "-4", "address", "flush", "dev", interface}};
    // Saved order is kept because on Linux the first address of a subnet becomes the primary one.
    for (const auto& a : before.addresses) {
        Command add = {ip, "-4", "address", "add", a.local + "/" + std::to_string(a.prefix)};
        if (!a.broadcast.empty())
            add.insert(add.end(), {"broadcast", a.broadcast});
        add.insert(add.end(), {"dev", interface});
        commands.push_back(add);
    }
    // The default route set by the change, if it still stands, then the old ones.
    commands.push_back({ip, "-4", "route", "flush", "exact", "0.0.0.0/0", "dev", interface});
    for (const auto& d : before.defaults) {
        // "replace" rather than "add", because a saved route on another interface may still be in
        // place and adding it again would fail.
        Command route = {ip, "-4", "route", "replace", "default"};
        if (!d.gateway.empty())
            route.insert(route.end(), {"via", d.gateway});
        // The route's own device, which need not be the interface being configured.
        route.insert(route.end(), {"dev", d.dev});
        if (d.metric >= 0)
            route.insert(route.end(), {"metric", std::to_string(d.metric)});
        commands.push_back(route);
    }
    return commands;
}

// Also the key by which an earlier profile is found again, so a changed format would leave
// existing profiles unrecognised.
std::string NmProfileName(const std::string& interface) {
    return "Kelmora " + interface;
}

std::vector<std::string> SplitNmTerseLine(const std::string& line) {
    // Starts with one field, so an empty line gives one empty field and a trailing colon adds an
    // empty last one.
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < line.size(); ++i) {
        // nmcli's terse output puts a backslash before a colon or backslash inside a value:
        // "a\:b:eth0" splits into "a:b" and "eth0". A backslash at the very end is kept as it is.
        if (line[i] == '\\' && i + 1 < line.size())
            fields.back().push_back(line[++i]);
        else if (line[i] == ':')
            fields.emplace_back();
        else
            fields.back().push_back(line[i]);
    }
    return fields;
}

Command NmActiveConnectionsCommand(const std::string& nmcli) {
    // NmUuidWhere expects the UUID first and the value to match second, here and in
    // NmConnectionsCommand.
    return {nmcli, "-t", "-f", "UUID,DEVICE", "connection", "show", "--active"};
}

Command NmConnectionsCommand(const std::string& nmcli) {
    return {nmcli, "-t", "-f", "UUID,NAME", "connection", "show"};
}

// The first match wins when several profiles share a name. An empty result means none matched.
std::string NmUuidWhere(const std::string& output, const std::string& value) {
    for (const auto& line : Lines(output)) {
        auto fields = SplitNmTerseLine(line);
        if (fields.size() == 2 && fields[1] == value && !fields[0].empty())
            return fields[0];
    }
    return {};
}

Command NmShowIpv4Command(const std::string& nmcli, const std::string& uuid) {
    // -g prints bare values, one per line in the order asked, and ParseNmIpv4 reads them by
    // position.
    return {nmcli,  "-g", "ipv4.method,ipv4.addresses,ipv4.gateway", "connection", "show",
            "uuid", uuid};
}

std::optional<NmIpv4Settings> ParseNmIpv4(const std::string& output) {
    const std::vector<std::string> lines = Lines(output);
    // Address and gateway may be empty but their lines must be there: "auto" followed by two empty
    // lines is complete. An empty method is refused.
    if (lines.size() != 3 || lines[0].empty())
        return std::nullopt;
    // Splitting removes the backslashes but also cuts at bare colons, so the pieces are joined
    // again: "a\:b" and "a:b" both give "a:b".
    auto unescape = [](const std::string& v) {
        auto fields = SplitNmTerseLine(v);
        std::string out = fields[0];
        for (size_t i = 1; i < fields.size(); ++i)
            out += ":" + fields[i];
        return out;
    };
    return NmIpv4Settings{unescape(lines[0]), unescape(lines[1]), unescape(lines[2])};
}

std::vector<Command> NmCommands(const NetconfigRequest& r, const std::string& nmcli,
                                const NmTarget& target) {
    // With no profile to reuse, a new one is made and brought up by name, as its UUID is not known
    // yet.
    if (target.uuid.empty())
        return {
            {nmcli, "connection", "add", "type", "ethernet", "ifname", r.interface, "con-name",
             NmProfileName(r.interface), "ipv4.method", "manual", "ipv4.addresses", Cidr(r),
             "ipv4.gateway", GatewayText(r)},
            {nmcli, "connection", "up", "id", NmProfileName(r.interface), "ifname", r.interface}};
    // Sets the three properties in one command, because NetworkManager refuses a manual method
    // without an address. The profile's other settings stay, and "up" is what puts the modified
    // profile into effect.
    return {{nmcli, "connection", "modify", "uuid", target.uuid, "ipv4.method", "manual",
             "ipv4.addresses", Cidr(r), "ipv4.gateway", GatewayText(r)},
            {nmcli, "connection", "up", "uuid", target.uuid, "ifname", r.interface}};
}

std::vector<Command> NmRestoreCommands(const NetconfigRequest& r, const std::string& nmcli,
                                       const NmTarget& target) {
    // Tests the same condition as NmCommands, so a profile the change created is deleted and a
    // reused one is set back.
    if (target.uuid.empty())
        return {{nmcli, "connection", "delete", "id", NmProfileName(r.interface)}};
    const NmIpv4Settings& b = target.before;
    // A profile that was active is brought up again to apply its old settings; one that was idle
    // is taken down, since the change had started it.
    return {{nmcli, "connection", "modify", "uuid", target.uuid, "ipv4.method", b.method,
             "ipv4.addresses", b.addresses, "ipv4.gateway", b.gateway},
            target.active
                ? Command{nmcli, "connection", "up", "uuid", target.uuid, "ifname", r.interface}
                : Command{nmcli, "connection", "down", "uuid", target.uuid}};
}

}  // namespace kelmora::netconfig
