/*
 * Answers questions about an adapter with one ioctl on a datagram socket that is opened for that
 * request alone. ReadLinkState and ReadLinkMac both go through AskAdapter and keep nothing between
 * calls, so each answer reflects the adapter that has the name at that moment.
 */
#include "platform/link_state.h"

#include "platform/unique_fd.h"

#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>

namespace kelmora::platform {

namespace {

// Asks the kernel about the adapter by name; any socket answers these
// requests, and a datagram socket needs no privilege.
bool AskAdapter(const std::string& adapter, unsigned long request, ifreq* ifr) {
    // With IFNAMSIZ at 16, a name may have 15 characters; the zeroed ifreq below then supplies the
    // terminating zero that memcpy does not copy.
    if (adapter.empty() || adapter.size() >= IFNAMSIZ)
        return false;
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return false;
    *ifr = {};
    std::memcpy(ifr->ifr_name, adapter.data(), adapter.size());
    return ::ioctl(fd.get(), request, ifr) == 0;
}

}  // namespace

LinkState ReadLinkState(const std::string& adapter) {
    ifreq ifr;
    if (!AskAdapter(adapter, SIOCGIFFLAGS, &ifr))
        return LinkState::kAbsent;
    if (!(ifr.ifr_flags & IFF_UP))
        return LinkState::kDown;
    return ifr.ifr_flags & IFF_RUNNING ? LinkState::kUp : LinkState::kNoCarrier;
}

bool ReadLinkMac(const std::string& adapter, std::array<uint8_t, 6>* mac) {
    ifreq ifr;
    if (!AskAdapter(adapter, SIOCGIFHWADDR, &ifr) || ifr.ifr_hwaddr.sa_family != ARPHRD_ETHER)
        return false;
    std::memcpy(mac->data(), ifr.ifr_hwaddr.sa_data, mac->size());
    return true;
}

}  // namespace kelmora::platform
