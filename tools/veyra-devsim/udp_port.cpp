/*
 * Opens one nonblocking UDP socket tied to an interface and moves datagrams through it. Open hands
 * out an object after the bind has succeeded, so Receive and SendBatch work on a ready descriptor.
 * Receive never waits, while SendBatch may pause for a full send buffer and can stop short, so its
 * callers compare the count with what they passed.
 */
#include "udp_port.h"

#include "udpdisc/specific_datagrams.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace kelmora::devsim {

std::unique_ptr<UdpPort> UdpPort::Open(const std::string& interface, std::string* error) {
    platform::UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // Reads errno, so it has to run right after the failing call, before another call can
    // overwrite it.
    auto fail = [&](const std::string& what) {
        *error = what + ": " + std::strerror(errno);
        return nullptr;
    };
    if (!fd.valid())
        return fail("UDP socket");
    const int on = 1;
    // Done before bind, so that the port is claimed on this interface alone. An empty name has
    // length zero, which Linux takes as no device binding.
    if (setsockopt(fd.get(), SOL_SOCKET, SO_BINDTODEVICE, interface.c_str(),
                   socklen_t(interface.size())) < 0)
        return fail("UDP socket on " + interface);
    if (setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0 ||
        setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0)
        return fail("UDP socket options");
    // A large fleet answers one probe with a burst; keep room for it.
    const int bytes = 4 << 20;
    // The result is not checked: a smaller buffer just makes SendBatch wait more often.
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // A socket bound to a unicast address would not receive broadcast probes on Linux.
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(udpdisc::kRequestPort);
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0)
        return fail("UDP port " + std::to_string(udpdisc::kRequestPort) + " on " + interface);
    return std::unique_ptr<UdpPort>(new UdpPort(std::move(fd)));
}

long UdpPort::Receive(uint8_t* buffer, size_t size) {
    // A datagram longer than size is cut to size and the rest is lost.
    const ssize_t n = recv(fd_.get(), buffer, size, MSG_DONTWAIT);
    if (n >= 0)
        return long(n);
    // An interrupted call counts as nothing waiting; the datagram stays queued for the next poll.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

size_t UdpPort::SendBatch(const std::vector<std::vector<uint8_t>>& datagrams) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    to.sin_port = htons(udpdisc::kAnswerPort);
    size_t sent = 0;
    // The budget covers the whole call, not one chunk: 50 waits of up to 100 ms make about 5 s.
    int retries = 50;  // a full send buffer gets a few seconds to drain, not forever
    while (sent < datagrams.size()) {
        // 600 datagrams go out as 256, 256 and 88.
        const size_t chunk = std::min<size_t>(datagrams.size() - sent, 256);
        std::vector<iovec> iov(chunk);
        std::vector<mmsghdr> msgs(chunk);
        for (size_t i = 0; i < chunk; ++i) {
            const auto& d = datagrams[sent + i];
            // Points into the caller's bytes without copying; the cast is needed because iovec has
            // no const form, and sending only reads them.
            iov[i] = {const_cast<uint8_t*>(d.data()), d.size()};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_name = &to;
            msgs[i].msg_hdr.msg_namelen = sizeof to;
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        const int n = sendmmsg(fd_.get(), msgs.data(), unsigned(chunk), 0);
        if (n < 0) {
            if ((errno == EAGAIN || errno == ENOBUFS) && retries-- > 0) {
                pollfd p{fd_.get(), POLLOUT, 0};
                poll(&p, 1, 100);
                continue;
            }
            break;
        }
        // The kernel may take fewer than chunk; the next round starts at the first datagram not
        // yet sent.
        sent += size_t(n);
    }
    return sent;
}

}  // namespace kelmora::devsim
