// veyra-sockets: the program's only privileged code. Installed root:kelmora
// 0750 with cap_net_raw, cap_net_admin and cap_net_bind_service, it reads one
// request from the Unix socket on its standard input and opens that one
// socket. The program starts it as a child; the socket unit
// veyra-sockets.socket starts it as root with only those capabilities, one
// instance per connection, for callers that cannot gain file capabilities
// (no_new_privs); both speak the same protocol on standard input. The TFTP socket is passed back
// (SCM_RIGHTS) and the helper exits. The discovery link is never passed: a packet socket sends any
// frame on any adapter and joins any adapter's promiscuous mode, whatever filter it carries. The
// helper keeps it, drops every capability, passes a socket that only delivers the received frames,
// and relays the program's frames for the session (capture_relay.h). See sockets_request.h for the
// request format.
#include "platform/helper_peer.h"
#include "platform/packet_sockets.h"
#include "platform/sockets_request.h"
#include "tools/veyra-sockets/capture_relay.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kExitRefused = 2;
constexpr int kExitOpenFailed = 3;

void Reply(const std::string& text, int fd) {
    msghdr msg{};
    iovec iov{const_cast<char*>(text.data()), text.size()};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    ::sendmsg(STDIN_FILENO, &msg, MSG_NOSIGNAL);
}

int Refuse(const std::string& why) {
    Reply("error " + why + "\n", -1);
    std::fprintf(stderr, "veyra-sockets: %s\n", why.c_str());
    return kExitRefused;
}

// Started for a connection to the socket unit, the peer is not this
// process's parent: it gets nothing unless the rule of the file's own mode
// would have let it run the helper (helper_peer.h).
bool PeerAllowed() {
    const kelmora::platform::PeerCredentials peer =
        kelmora::platform::ReadPeerCredentials(STDIN_FILENO);
    if (peer.known && peer.pid == ::getppid())
        return true;
    struct stat self {};
    if (::stat("/proc/self/exe", &self) == 0 &&
        kelmora::platform::PeerMayUseHelper(peer, self.st_gid, self.st_mode))
        return true;
    std::fprintf(stderr, "veyra-sockets: refused pid %ld uid %ld: %s\n", long(peer.pid),
                 long(peer.uid), kelmora::platform::kPeerRefusedReason);
    Reply(std::string("error ") + kelmora::platform::kPeerRefusedReason + "\n", -1);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing from the caller's environment reaches this process's decisions.
    ::clearenv();
    (void)argv;
    if (argc != 1) {
        std::fprintf(stderr,
                     "veyra-sockets: takes no arguments; the Kelmora programs start it with a "
                     "request on a Unix socket\n");
        return kExitRefused;
    }
    int type = 0;
    int domain = 0;
    socklen_t len = sizeof type;
    if (::getsockopt(STDIN_FILENO, SOL_SOCKET, SO_TYPE, &type, &len) != 0 ||
        type != SOCK_SEQPACKET ||
        (len = sizeof domain, ::getsockopt(STDIN_FILENO, SOL_SOCKET, SO_DOMAIN, &domain, &len)) !=
            0 ||
        domain != AF_UNIX) {
        std::fprintf(stderr, "veyra-sockets: standard input must be a Unix seqpacket socket\n");
        return kExitRefused;
    }
    // A caller that never writes does not keep the helper waiting.
    timeval wait{5, 0};
    ::setsockopt(STDIN_FILENO, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

    char buffer[kelmora::platform::kMaxRequestBytes + 1];
    const ssize_t got = ::recv(STDIN_FILENO, buffer, sizeof buffer, MSG_TRUNC);
    if (got <= 0)
        return PeerAllowed() ? Refuse("no request") : kExitRefused;
    if (size_t(got) > kelmora::platform::kMaxRequestBytes)
        return Refuse("the request is empty or too long");
    if (!PeerAllowed())
        return kExitRefused;
    const auto request = kelmora::platform::ParseRequest(buffer, size_t(got));

    kelmora::platform::OpenResult opened;
    switch (request.kind) {
        case kelmora::platform::RequestKind::Invalid:
            return Refuse(request.error);
        case kelmora::platform::RequestKind::Capture:
            opened = kelmora::platform::OpenDiscoverySocket(request.adapter.c_str());
            break;
        case kelmora::platform::RequestKind::Udp:
            opened = kelmora::platform::OpenUdpListenSocket(request.address, request.port);
            break;
    }
    if (opened.fd < 0) {
        std::string why = kelmora::platform::OpenErrorText(opened.error);
        if (opened.sysErrno != 0)
            why += std::string(" (") + std::strerror(opened.sysErrno) + ")";
        Reply("error " + std::to_string(int(opened.error)) + " " + why + "\n", -1);
        std::fprintf(stderr, "veyra-sockets: %s\n", why.c_str());
        return kExitOpenFailed;
    }
    if (request.kind == kelmora::platform::RequestKind::Udp) {
        Reply("ok\n", opened.fd);
        return 0;
    }
    // The program reads frames from one end; it cannot send to the helper on
    // it (shut for reading here) and holds no socket that reaches an adapter.
    int frames[2];
    bool ready = ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, frames) == 0 &&
                 ::shutdown(frames[0], SHUT_RD) == 0;
    if (ready) {
        kelmora::sockets::SizeFramesSocket(frames[0]);
        ready = kelmora::sockets::DropAllCapabilities();
    }
    if (!ready) {
        const std::string why =
            std::string("the relay could not be set up (") + std::strerror(errno) + ")";
        Reply("error " + why + "\n", -1);
        return kExitOpenFailed;
    }
    Reply("ok\n", frames[1]);
    ::close(frames[1]);
    timeval none{0, 0};
    ::setsockopt(STDIN_FILENO, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    kelmora::sockets::RunCaptureRelay(STDIN_FILENO, opened.fd, frames[0]);
    return 0;
}
