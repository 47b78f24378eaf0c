#include "platform/link_state.h"

#include "platform/unique_fd.h"

#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>

namespace kelmora::platform {

LinkState ReadLinkState(const std::string& adapter) {
    if (adapter.empty() || adapter.size() >= IFNAMSIZ)
        return LinkState::kAbsent;
    // Any socket answers the interface-flags request; a datagram socket needs
    // no privilege.
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return LinkState::kAbsent;
    ifreq ifr{};
    std::memcpy(ifr.ifr_name, adapter.data(), adapter.size());
    if (::ioctl(fd.get(), SIOCGIFFLAGS, &ifr) != 0)
        return LinkState::kAbsent;
    if (!(ifr.ifr_flags & IFF_UP))
        return LinkState::kDown;
    return ifr.ifr_flags & IFF_RUNNING ? LinkState::kUp : LinkState::kNoCarrier;
}

bool ReadLinkMac(const std::string& adapter, std::array<uint8_t, 6>* mac) {
    if (adapter.empty() || adapter.size() >= IFNAMSIZ)
        return false;
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return false;
    ifreq ifr{};
    std::memcpy(ifr.ifr_name, adapter.data(), adapter.size());
    if (::ioctl(fd.get(), SIOCGIFHWADDR, &ifr) != 0 || ifr.ifr_hwaddr.sa_family != ARPHRD_ETHER)
        return false;
    std::memcpy(mac->data(), ifr.ifr_hwaddr.sa_data, mac->size());
    return true;
}

const char* LinkStateText(LinkState state) {
    switch (state) {
        case LinkState::kUp:
            return "up";
        case LinkState::kNoCarrier:
            return "no carrier";
        case LinkState::kDown:
            return "down";
        case LinkState::kAbsent:
            return "absent";
    }
    return "?";
}

}  // namespace kelmora::platform
