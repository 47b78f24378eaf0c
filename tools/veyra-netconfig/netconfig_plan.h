// What veyra-netconfig runs, as argument vectors built by pure functions: the
// change itself, the reading of what was there before, and the commands that
// put that back. Both ways of changing an address are here: iproute2, and
// NetworkManager (nmcli), whose logic is tested without NetworkManager.
#pragma once

#include "tools/veyra-netconfig/netconfig_request.h"

#include <optional>
#include <string>
#include <vector>

namespace kelmora::netconfig {

using Command = std::vector<std::string>;

// ---- iproute2 ----

struct SavedAddress {
    std::string local;  // dotted
    int prefix = 0;
    std::string broadcast;  // empty when none
};
struct SavedRoute {
    std::string gateway;  // empty for a route without one
    std::string dev;
    int metric = -1;  // -1: none given
};
// The interface's IPv4 addresses and every default route of the main table
// (a default route set on the interface can replace one of another interface).
struct IpSnapshot {
    std::vector<SavedAddress> addresses;
    std::vector<SavedRoute> defaults;
};

// The two reads that make a snapshot, and their parsers (ip's JSON output);
// nullopt when the text is not what ip prints.
Command IpShowAddressesCommand(const std::string& ip, const std::string& interface);
Command IpShowDefaultRoutesCommand(const std::string& ip);
std::optional<std::vector<SavedAddress>> ParseIpAddresses(const std::string& json);
std::optional<std::vector<SavedRoute>> ParseIpDefaultRoutes(const std::string& json);

// The change: every IPv4 address of the interface is replaced, then the
// default route set (none for a gateway of 0).
std::vector<Command> IpCommands(const NetconfigRequest& r, const std::string& ip);
// What puts the snapshot back: the addresses, the default routes.
std::vector<Command> IpRestoreCommands(const IpSnapshot& before, const std::string& interface,
                                       const std::string& ip);

// ---- NetworkManager ----

// The name of the one profile veyra-netconfig makes for an interface that has
// no active connection; later changes reuse it.
std::string NmProfileName(const std::string& interface);

// Fields of a line of nmcli's terse output (-t), with its escapes ("\:" and
// "\\") removed.
std::vector<std::string> SplitNmTerseLine(const std::string& line);

Command NmActiveConnectionsCommand(const std::string& nmcli);  // UUID,DEVICE of active ones
Command NmConnectionsCommand(const std::string& nmcli);        // UUID,NAME of every profile
// The UUID in the first line of UUID:VALUE terse output whose VALUE is
// `value`, or empty.
std::string NmUuidWhere(const std::string& terseOutput, const std::string& value);

struct NmIpv4Settings {
    std::string method;     // "auto", "manual", ...
    std::string addresses;  // as nmcli prints them ("a/p, b/q"), or empty
    std::string gateway;    // or empty
};
Command NmShowIpv4Command(const std::string& nmcli, const std::string& uuid);
// Parses `nmcli -g ipv4.method,ipv4.addresses,ipv4.gateway connection show`.
std::optional<NmIpv4Settings> ParseNmIpv4(const std::string& output);

// The profile a change goes to.
struct NmTarget {
    std::string uuid;       // empty: no profile yet, one is added
    bool active = false;    // active on the interface before the change
    NmIpv4Settings before;  // its settings before the change (when uuid is set)
};
std::vector<Command> NmCommands(const NetconfigRequest& r, const std::string& nmcli,
                                const NmTarget& target);
std::vector<Command> NmRestoreCommands(const NetconfigRequest& r, const std::string& nmcli,
                                       const NmTarget& target);

}  // namespace kelmora::netconfig
