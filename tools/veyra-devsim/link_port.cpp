#include "link_port.h"

#include "devlink/device_protocol.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/if_ether.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace kelmora::devsim {

std::unique_ptr<LinkPort> LinkPort::Open(const std::string& interface, std::string* error) {
    unsigned index = if_nametoindex(interface.c_str());
    if (index == 0) {
        *error = "no interface named \"" + interface + "\"";
        return nullptr;
    }
    platform::UniqueFd socketFd(
        socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(devlink::kEtherType)));
    if (!socketFd.valid()) {
        *error = std::string("cannot open a raw socket: ") + std::strerror(errno) +
                 (errno == EPERM ? " (run as root or give the program CAP_NET_RAW)" : "");
        return nullptr;
    }
    const int fd = socketFd.get();
    std::unique_ptr<LinkPort> port(new LinkPort(std::move(socketFd)));
    sockaddr_ll addr{};
    addr.sll_family = AF_PACKET;
    addr.sll_protocol = htons(devlink::kEtherType);
    addr.sll_ifindex = int(index);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        *error = "cannot bind to " + interface + ": " + std::strerror(errno);
        return nullptr;
    }
#ifdef PACKET_IGNORE_OUTGOING
    int one = 1;
    setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
#endif
    // Room for a whole fleet's answers to one broadcast (4,000 x 170 bytes
    // plus overhead); the forcing variant needs CAP_NET_ADMIN, the plain one
    // is the fallback.
    int bytes = 8 << 20;
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof bytes) != 0) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    }
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    return port;
}

long LinkPort::Receive(uint8_t* buffer, size_t capacity) {
    for (;;) {
        sockaddr_ll from{};
        socklen_t fromLen = sizeof from;
        ssize_t n = recvfrom(fd_.get(), buffer, capacity, MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return 0;
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (from.sll_pkttype == PACKET_OUTGOING)
            continue;
        return long(n);
    }
}

size_t LinkPort::SendBatch(const std::vector<const std::vector<uint8_t>*>& frames) {
    constexpr size_t kChunk = 256;
    size_t sent = 0;
    std::vector<mmsghdr> msgs(std::min(frames.size(), kChunk));
    std::vector<iovec> iovs(msgs.size());
    while (sent < frames.size()) {
        size_t n = std::min(frames.size() - sent, kChunk);
        for (size_t i = 0; i < n; ++i) {
            const auto* f = frames[sent + i];
            iovs[i].iov_base = const_cast<uint8_t*>(f->data());
            iovs[i].iov_len = f->size();
            msgs[i] = mmsghdr{};
            msgs[i].msg_hdr.msg_iov = &iovs[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        int r = sendmmsg(fd_.get(), msgs.data(), unsigned(n), 0);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ENOBUFS) {
                // The interface queue is full for a moment: let it drain.
                usleep(1000);
                continue;
            }
            break;
        }
        sent += size_t(r);
    }
    return sent;
}

}  // namespace kelmora::devsim
