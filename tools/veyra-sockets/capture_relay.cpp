#include "tools/veyra-sockets/capture_relay.h"

#include "platform/packet_sockets.h"
#include "platform/relay_request.h"

#include <linux/capability.h>
#include <linux/if_packet.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kelmora::sockets {
namespace {

using platform::RelayedFrameHeader;

// One received frame waiting for room on the frames socket.
struct Pending {
    RelayedFrameHeader header;
    uint8_t data[platform::kDiscoverySnapLength];
    size_t length = 0;  // 0: none waiting
};

void Answer(int control, const std::string& line) {
    ::send(control, line.data(), line.size(), MSG_NOSIGNAL);
}

// The bound adapter's current MAC, as the kernel reports it for the socket.
bool AdapterMac(int link, uint8_t mac[6]) {
    sockaddr_ll self{};
    socklen_t len = sizeof self;
    if (::getsockname(link, reinterpret_cast<sockaddr*>(&self), &len) != 0 || self.sll_halen != 6)
        return false;
    std::memcpy(mac, self.sll_addr, 6);
    return true;
}

// Reads one request; false when the program has gone.
bool ServeRequest(int control, int link) {
    uint8_t request[platform::kRelayMaxRequestBytes + 1];
    const ssize_t got = ::recv(control, request, sizeof request, MSG_TRUNC | MSG_DONTWAIT);
    if (got < 0)
        return errno == EAGAIN || errno == EINTR;
    if (got == 0)
        return false;
    if (size_t(got) > platform::kRelayMaxRequestBytes) {
        Answer(control, "refused the frame is longer than 1514 bytes\n");
        return true;
    }
    uint8_t mac[6];
    if (!AdapterMac(link, mac)) {
        Answer(control, "refused the adapter's MAC cannot be read\n");
        return true;
    }
    const platform::RelayFrameCheck check = platform::CheckRelayRequest(request, size_t(got), mac);
    if (!check.ok) {
        Answer(control, "refused " + check.reason + "\n");
        return true;
    }
    if (::send(link, check.frame, check.length, MSG_NOSIGNAL) != ssize_t(check.length)) {
        Answer(control, std::string("refused the adapter did not take the frame (") +
                            std::strerror(errno) + ")\n");
        return true;
    }
    Answer(control, "ok\n");
    return true;
}

// Takes one frame off the link; false on a link error.
bool Receive(int link, Pending* pending) {
    iovec part{pending->data, sizeof pending->data};
    alignas(8) uint8_t control[128];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(link, &message, MSG_DONTWAIT);
    if (got < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    pending->header = {};
    pending->header.originalLength = uint32_t(got);
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMP) {
            timeval at{};
            std::memcpy(&at, CMSG_DATA(c), sizeof at);
            pending->header.timestampUs = int64_t(at.tv_sec) * 1000000 + at.tv_usec;
        } else if (c->cmsg_level == SOL_PACKET && c->cmsg_type == PACKET_AUXDATA) {
            tpacket_auxdata aux{};
            std::memcpy(&aux, CMSG_DATA(c), sizeof aux);
            pending->header.originalLength = aux.tp_len;
        }
    }
    pending->length = size_t(got);
    return true;
}

// Hands the waiting frame on; false when the program has gone.
bool Forward(int frames, Pending* pending) {
    iovec parts[2] = {{&pending->header, sizeof pending->header}, {pending->data, pending->length}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    if (::sendmsg(frames, &message, MSG_DONTWAIT | MSG_NOSIGNAL) < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ENOBUFS;
    pending->length = 0;
    return true;
}

}  // namespace

void RunCaptureRelay(int control, int link, int frames) {
    // The timestamps and wire lengths the program's recording keeps.
    const int one = 1;
    ::setsockopt(link, SOL_SOCKET, SO_TIMESTAMP, &one, sizeof one);
    ::setsockopt(link, SOL_PACKET, PACKET_AUXDATA, &one, sizeof one);
    Pending pending;
    for (;;) {
        // While a frame waits for the program, further ones stay in the
        // link's large receive buffer; requests are served meanwhile.
        pollfd fds[3] = {{control, POLLIN, 0},
                         {frames, short(pending.length > 0 ? POLLOUT : 0), 0},
                         {link, short(pending.length > 0 ? 0 : POLLIN), 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if ((fds[0].revents & POLLIN) && !ServeRequest(control, link))
            return;
        if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[0].revents & POLLIN))
            return;
        if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))
            return;
        if ((fds[1].revents & POLLOUT) && !Forward(frames, &pending))
            return;
        if ((fds[2].revents & (POLLIN | POLLERR)) && !Receive(link, &pending))
            return;
        if (fds[2].revents & POLLNVAL)
            return;
        if (pending.length > 0 && !Forward(frames, &pending))
            return;
    }
}

void SizeFramesSocket(int frames) {
    // As much as the link's own receive buffer: a burst that fits there
    // fits here too, instead of reaching the program a few hundred at a time.
    constexpr int kBytes = 8 << 20;
    if (::setsockopt(frames, SOL_SOCKET, SO_SNDBUFFORCE, &kBytes, sizeof kBytes) != 0)
        ::setsockopt(frames, SOL_SOCKET, SO_SNDBUF, &kBytes, sizeof kBytes);
}

bool DropAllCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capset, &header, none) != 0)
        return false;
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

}  // namespace kelmora::sockets
