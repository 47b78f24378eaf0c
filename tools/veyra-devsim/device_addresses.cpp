#include "device_addresses.h"

#include "platform/ipv4_interfaces.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

namespace kelmora::devsim {

bool CanOwnAddress(uint32_t ip, uint32_t server, const std::vector<Subnet>& subnets) {
    if (ip == 0 || ip == server)
        return false;
    for (const Subnet& s : subnets) {
        if ((ip & s.mask) != (s.address & s.mask))
            continue;
        // /31 and /32 have no network or broadcast address of their own.
        const bool small = (~s.mask) <= 1;
        if (!small && (ip == (s.address & s.mask) || ip == (s.address | ~s.mask)))
            return false;
        return true;
    }
    return false;
}

std::unique_ptr<DeviceAddresses> DeviceAddresses::Open(const std::string& interface,
                                                       std::string* error) {
    const int ifindex = int(if_nametoindex(interface.c_str()));
    if (ifindex == 0) {
        *error = "interface " + interface + ": " + std::strerror(errno);
        return nullptr;
    }
    platform::UniqueFd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd.valid()) {
        *error = std::string("rtnetlink: ") + std::strerror(errno);
        return nullptr;
    }
    // An answer is due at once; a kernel that keeps silent must not stop the loop.
    timeval limit{1, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::unique_ptr<DeviceAddresses> a(new DeviceAddresses(std::move(fd), interface, ifindex));
    a->ReadInterface();
    return a;
}

DeviceAddresses::~DeviceAddresses() {
    for (uint32_t ip : added_)
        Change(RTM_DELADDR, ip);
}

void DeviceAddresses::ReadInterface() {
    subnets_.clear();
    for (const auto& a : platform::ListIpv4InterfaceAddresses()) {
        if (a.name != interface_)
            continue;
        subnets_.push_back({ntohl(a.address), ntohl(a.netmask)});
        present_.insert(ntohl(a.address));
    }
}

uint32_t DeviceAddresses::Use(uint32_t ip, uint32_t server) {
    // The interface may have had no address yet when the simulator started.
    if (subnets_.empty())
        ReadInterface();
    if (!CanOwnAddress(ip, server, subnets_) || refused_.count(ip))
        return 0;
    if (present_.count(ip))
        return ip;
    const int problem = Change(RTM_NEWADDR, ip);
    if (problem != 0 && problem != EEXIST) {
        refused_.insert(ip);
        return 0;
    }
    if (problem == 0)
        added_.push_back(ip);  // one that was there already stays when we go
    present_.insert(ip);
    return ip;
}

int DeviceAddresses::Change(int type, uint32_t ip) {
    struct {
        nlmsghdr header;
        ifaddrmsg message;
        char attributes[2 * RTA_SPACE(4)];
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    request.header.nlmsg_type = uint16_t(type);
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    if (type == RTM_NEWADDR)
        request.header.nlmsg_flags |= NLM_F_CREATE | NLM_F_EXCL;
    request.header.nlmsg_seq = ++sequence_;
    request.message.ifa_family = AF_INET;
    request.message.ifa_prefixlen = 32;
    request.message.ifa_scope = RT_SCOPE_UNIVERSE;
    request.message.ifa_index = unsigned(ifindex_);
    const uint32_t wire = htonl(ip);
    for (unsigned short kind : {IFA_LOCAL, IFA_ADDRESS}) {
        auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) +
                                                    NLMSG_ALIGN(request.header.nlmsg_len));
        attribute->rta_type = kind;
        attribute->rta_len = RTA_LENGTH(4);
        std::memcpy(RTA_DATA(attribute), &wire, 4);
        request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_SPACE(4);
    }
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(netlink_.get(), &request, request.header.nlmsg_len, 0,
               reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return errno;

    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        const ssize_t n = recv(netlink_.get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        size_t left = size_t(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_seq != sequence_ || h->nlmsg_type != NLMSG_ERROR)
                continue;
            const auto* answer = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
            return -answer->error;
        }
    }
}

}  // namespace kelmora::devsim
