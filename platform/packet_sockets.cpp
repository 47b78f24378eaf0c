/*
 * Opens the discovery packet socket and the UDP listening socket, and reports failures as an
 * OpenError with the errno behind it. The discovery path checks the adapter, creates a silent
 * socket, installs and locks the filter, and only then binds and turns on promiscuous mode; that
 * order keeps unfiltered frames out of the queue. Failures on either path go through Fail, which
 * closes the descriptor if there is one, while success hands it to the caller.
 */
#include "platform/packet_sockets.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#ifndef SO_LOCK_FILTER
#define SO_LOCK_FILTER 44
#endif

namespace kelmora::platform {
namespace {

// A burst of answers from a large fleet must fit while the receive thread
// pauses: about 12,000 frames. Above net.core.rmem_max only SO_RCVBUFFORCE
// (cap_net_admin) gets this much; without it the kernel's maximum is used.
constexpr int kReceiveBufferBytes = 8 << 20;

OpenResult Fail(int fd, OpenError error) {
    OpenResult r;
    r.error = error;
    // errno is copied before the close, which may overwrite it.
    r.sysErrno = errno;
    if (fd >= 0)
        ::close(fd);
    return r;
}

}  // namespace

OpenError CheckDiscoveryAdapter(const char* adapter) {
    // The length test also protects the memcpy into ifr_name, both here and in
    // OpenDiscoverySocket, which copies the name without measuring it again.
    if (adapter == nullptr || std::strlen(adapter) >= IFNAMSIZ || ::if_nametoindex(adapter) == 0)
        return OpenError::NoSuchAdapter;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return OpenError::Socket;
    ifreq ifr{};
    std::memcpy(ifr.ifr_name, adapter, std::strlen(adapter));
    const bool read = ::ioctl(fd, SIOCGIFHWADDR, &ifr) == 0;
    ::close(fd);
    if (!read)
        return OpenError::NoSuchAdapter;
    return ifr.ifr_hwaddr.sa_family == ARPHRD_ETHER ? OpenError::None : OpenError::NotEthernet;
}

OpenResult OpenDiscoverySocket(const char* adapter) {
    if (const OpenError e = CheckDiscoveryAdapter(adapter); e != OpenError::None) {
        // Fail copies errno, so clearing it makes a failed check report sysErrno 0; the OpenError
        // alone carries the reason.
        errno = 0;
        return Fail(-1, e);
    }
    const unsigned index = ::if_nametoindex(adapter);
    if (index == 0)
        return Fail(-1, OpenError::NoSuchAdapter);

    // Protocol 0: the socket receives nothing until it is bound below, after
    // the filter is in place, so no frame slips in unfiltered.
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Fail(-1, OpenError::Socket);

    ifreq ifr{};
    std::memcpy(ifr.ifr_name, adapter, std::strlen(adapter));
    if (::ioctl(fd, SIOCGIFHWADDR, &ifr) != 0 || ifr.ifr_hwaddr.sa_family != ARPHRD_ETHER)
        return Fail(fd, OpenError::NoSuchAdapter);  // it changed since the check
    const auto* mac = reinterpret_cast<const uint8_t*>(ifr.ifr_hwaddr.sa_data);
    // The MAC is split to match a 4-byte and a 2-byte filter load, which yield host-order numbers:
    // 02:11:22:33:44:55 becomes macHigh 0x02112233 and macLow 0x4455.
    const uint32_t macHigh =
        uint32_t(mac[0]) << 24 | uint32_t(mac[1]) << 16 | uint32_t(mac[2]) << 8 | mac[3];
    const uint32_t macLow = uint32_t(mac[4]) << 8 | mac[5];

    // Arrived on this adapter, of the discovery EtherType, not from the
    // adapter's own MAC (the program's own requests).
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, uint32_t(SKF_AD_OFF + SKF_AD_IFINDEX)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, index, 0, 7),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 12),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kDiscoveryEtherType, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 6),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, macHigh, 0, 2),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 10),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, macLow, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, kDiscoverySnapLength),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    // Jump offsets in the filter count from the following instruction, so inserting or removing
    // one means recounting them. A wrong interface skips 7 and a wrong EtherType skips 5, both
    // landing on the final return 0, which drops the frame. A differing macHigh skips 2 to the
    // accepting return; an equal macLow skips 1, past it, to the drop.
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    const int one = 1;
    // Locking has to follow attaching, since a locked socket takes no other filter.
    if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_LOCK_FILTER, &one, sizeof one) != 0)
        return Fail(fd, OpenError::Filter);

    // Neither buffer request is fatal: if both fail, the socket goes on with the size it has.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBufferBytes,
                     sizeof kReceiveBufferBytes) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);

    sockaddr_ll where{};
    where.sll_family = AF_PACKET;
    where.sll_protocol = htons(kDiscoveryEtherType);
    where.sll_ifindex = int(index);
    // Binding supplies the protocol that was left at 0 on creation, and from here on frames are
    // queued.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0)
        return Fail(fd, OpenError::Bind);
    packet_mreq promisc{};
    promisc.mr_ifindex = int(index);
    promisc.mr_type = PACKET_MR_PROMISC;
    // The membership belongs to this socket, so the kernel drops it when the descriptor is closed
    // and no separate undo is needed.
    if (::setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &promisc, sizeof promisc) != 0)
        return Fail(fd, OpenError::Bind);
    return {fd, OpenError::None, 0};
}

OpenResult OpenUdpListenSocket(uint32_t address, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Fail(-1, OpenError::Socket);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = address;
    where.sin_port = htons(port);
    // Only the port was converted with htons; the address arrives in network order, and swapping
    // it as well would bind to a different one.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0)
        return Fail(fd, OpenError::Bind);
    return {fd, OpenError::None, 0};
}

const char* OpenErrorText(OpenError error) {
    switch (error) {
        case OpenError::None:
            return "ok";
        case OpenError::NoSuchAdapter:
            return "no such adapter";
        case OpenError::NotEthernet:
            return "the adapter is not an Ethernet adapter";
        case OpenError::Socket:
            return "the socket could not be created";
        case OpenError::Filter:
            return "the filter could not be installed";
        case OpenError::Bind:
            return "the socket could not be bound";
    }
    // Reached only by a number outside the enumeration, for example one cast from an int.
    return "unknown error";
}

}  // namespace kelmora::platform
