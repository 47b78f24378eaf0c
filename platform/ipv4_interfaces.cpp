/*
 * Walks the system's interface list once and copies each IPv4 entry into a value that outlives the
 * list, so an interface with two IPv4 addresses yields two entries and one without any yields
 * none.
 */
#include "ipv4_interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace kelmora::platform {

std::vector<Ipv4InterfaceAddress> ListIpv4InterfaceAddresses() {
    std::vector<Ipv4InterfaceAddress> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        // ifa_addr can be null for an interface without an address, so it is tested before the
        // family is read.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET)
            continue;
        Ipv4InterfaceAddress a;
        a.name = it->ifa_name ? it->ifa_name : "";
        a.address = reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr;
        if (it->ifa_netmask)
            a.netmask = reinterpret_cast<const sockaddr_in*>(it->ifa_netmask)->sin_addr.s_addr;
        a.up = (it->ifa_flags & IFF_UP) != 0;
        a.pointToPoint = (it->ifa_flags & IFF_POINTOPOINT) != 0;
        a.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
        out.push_back(std::move(a));
    }
    ::freeifaddrs(list);
    return out;
}

}  // namespace kelmora::platform
