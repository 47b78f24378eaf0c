/*
 * Builds a snapshot of the network interfaces and answers lookups in it. ReadAdapterTable merges
 * the getifaddrs list into one entry per interface, then adds the gateways that DefaultGateways
 * reads from the kernel over netlink; the interface index joins the two sources. The lookups work
 * on the table passed in and return copies, so a result outlives the table but does not follow
 * later changes.
 */
#include "platform/adapter_table.h"

#include <cstring>
#include <map>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelmora::platform {
namespace {

std::string Dotted(const sockaddr* sa) {
    if (!sa || sa->sa_family != AF_INET)
        return "0.0.0.0";
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
    return text;
}

// Default IPv4 gateways of the main routing table, by outgoing interface index.
std::map<int, std::string> DefaultGateways() {
    std::map<int, std::string> out;
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return out;
    struct {
        nlmsghdr nh;
        rtmsg rt;
    } req{};
    req.nh.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    req.nh.nlmsg_type = RTM_GETROUTE;
    // The dump flag asks for all routes; the answer can span several messages and several recv
    // calls, up to NLMSG_DONE.
    req.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.nh.nlmsg_seq = 1;
    req.rt.rtm_family = AF_INET;
    // Limits each wait for an answer to two seconds, so a missing NLMSG_DONE cannot block the
    // caller for good.
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::send(fd, &req, req.nh.nlmsg_len, 0) < 0) {
        ::close(fd);
        return out;
    }
    alignas(nlmsghdr) char buf[32768];
    bool done = false;
    while (!done) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // On a timeout or error the gateways found so far are still returned.
        if (n <= 0)
            break;
        // Walked by offset: the NLMSG_OK macro mixes signed and unsigned.
        const size_t size = static_cast<size_t>(n);
        for (size_t off = 0; off + sizeof(nlmsghdr) <= size;) {
            auto* nh = reinterpret_cast<nlmsghdr*>(buf + off);
            // A length below the header size must end the walk: a zero length would leave off
            // where it is and loop forever.
            if (nh->nlmsg_len < sizeof(nlmsghdr) || off + nh->nlmsg_len > size)
                break;
            // Advanced before the checks below, so that their continue statements reach the next
            // message. Messages start at multiples of 4: one of 30 bytes moves off by 32.
            off += NLMSG_ALIGN(nh->nlmsg_len);
            if (nh->nlmsg_type == NLMSG_DONE || nh->nlmsg_type == NLMSG_ERROR) {
                // The break leaves only the inner loop; this flag ends the outer one.
                done = true;
                break;
            }
            if (nh->nlmsg_type != RTM_NEWROUTE)
                continue;
            auto* rt = static_cast<rtmsg*>(NLMSG_DATA(nh));
            // A destination prefix of length 0 matches every address, which makes the route a
            // default route.
            if (rt->rtm_family != AF_INET || rt->rtm_dst_len != 0)
                continue;
            // This header field has only 8 bits; an RTA_TABLE attribute carries the full table
            // number and replaces it below.
            int table = rt->rtm_table;
            int oif = 0;
            std::string gw;
            // RTA_NEXT subtracts each attribute from this count, and RTA_OK checks against what is
            // left.
            int alen = static_cast<int>(RTM_PAYLOAD(nh));
            for (auto* a = RTM_RTA(rt); RTA_OK(a, alen); a = RTA_NEXT(a, alen)) {
                if (a->rta_type == RTA_TABLE && RTA_PAYLOAD(a) >= 4)
                    std::memcpy(&table, RTA_DATA(a), 4);
                else if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= 4)
                    std::memcpy(&oif, RTA_DATA(a), 4);
                else if (a->rta_type == RTA_GATEWAY && RTA_PAYLOAD(a) >= 4) {
                    char text[INET_ADDRSTRLEN] = {};
                    ::inet_ntop(AF_INET, RTA_DATA(a), text, sizeof text);
                    gw = text;
                }
            }
            // The first default route listed for an interface wins. Routes without a gateway
            // attribute are passed over.
            if (table == RT_TABLE_MAIN && oif > 0 && !gw.empty() && !out.count(oif))
                out[oif] = gw;
        }
    }
    ::close(fd);
    return out;
}

}  // namespace

std::string BracedAdapterName(std::string_view interfaceName) {
    return "{" + std::string(interfaceName) + "}";
}

std::optional<std::string> InterfaceOfAdapterName(std::string_view name) {
    // At least one character must stand between the braces: "{}" gives nullopt, "{a}" gives "a".
    if (name.size() < 3 || name.front() != '{' || name.back() != '}')
        return std::nullopt;
    return std::string(name.substr(1, name.size() - 2));
}

std::vector<AdapterEntry> ReadAdapterTable() {
    std::vector<AdapterEntry> table;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return table;
    // Entries are grouped by interface index: a labelled secondary address
    // ("ip addr add ... label eth0:1") is listed under the label's name but
    // belongs to eth0. Interface names never hold a colon.
    auto entryFor = [&table](const char* listedName) -> AdapterEntry& {
        std::string ifname(listedName);
        // "eth0:1" becomes "eth0"; without a colon find returns npos and the whole name is kept.
        ifname = ifname.substr(0, ifname.find(':'));
        const int index = static_cast<int>(::if_nametoindex(ifname.c_str()));
        // Index 0 means that the kernel no longer knows the name, for example when the interface
        // has just gone. Such entries are matched by name, or different interfaces would share one
        // entry.
        for (auto& e : table)
            if (index != 0 ? e.index == index : e.description == ifname)
                return e;
        AdapterEntry e;
        e.description = ifname;
        e.name = BracedAdapterName(ifname);
        e.index = index;
        table.push_back(std::move(e));
        // The reference holds only until the next push_back, so callers use it at once and do not
        // keep it.
        return table.back();
    };
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_name || !it->ifa_addr)
            continue;
        // The packet entry also brings in interfaces that have no IPv4 address.
        if (it->ifa_addr->sa_family == AF_PACKET) {
            auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
            AdapterEntry& e = entryFor(it->ifa_name);
            // sll_addr has room for 8 bytes, while sll_halen may report a longer address.
            e.hardwareAddress.assign(ll->sll_addr,
                                     ll->sll_addr + std::min<size_t>(ll->sll_halen, 8));
        } else if (it->ifa_addr->sa_family == AF_INET) {
            entryFor(it->ifa_name)
                .addresses.push_back({Dotted(it->ifa_addr), Dotted(it->ifa_netmask)});
        }
    }
    ::freeifaddrs(list);
    auto gateways = DefaultGateways();
    for (auto& e : table) {
        // Done after the whole list is read, so the placeholder never stands beside a real
        // address.
        if (e.addresses.empty())
            e.addresses.push_back({"0.0.0.0", "0.0.0.0"});
        auto g = gateways.find(e.index);
        if (g != gateways.end())
            e.gateway = g->second;
    }
    return table;
}

std::optional<AdapterEntry> FindAdapter(const std::vector<AdapterEntry>& table,
                                        std::string_view adapterName) {
    for (const auto& e : table)
        if (e.name == adapterName)
            return e;
    return std::nullopt;
}

std::optional<AdapterLookup> LookupAdapter(const std::vector<AdapterEntry>& table,
                                           std::string_view adapterName) {
    auto e = FindAdapter(table, adapterName);
    if (!e)
        return std::nullopt;
    AdapterLookup r;
    r.hardwareAddress = e->hardwareAddress;
    for (const auto& a : e->addresses) {
        r.ip = a.ip;
        r.mask = a.mask;
    }
    r.hasGateway = !e->gateway.empty();
    r.gateway = r.hasGateway ? e->gateway : "N/A";
    r.name = e->name;
    r.description = e->description;
    return r;
}

}  // namespace kelmora::platform
