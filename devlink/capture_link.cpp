#include "devlink/capture_link.h"

#include "devlink/capture_session.h"
#include "platform/capture_rights.h"
#include "platform/packet_sockets.h"
#include "platform/privileged_socket.h"

#include <linux/if_packet.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

namespace kelmora::devlink {

namespace {

int SessionError(platform::OpenError error) {
    switch (error) {
        case platform::OpenError::NotEthernet:
            return kErrNotEthernet;
        case platform::OpenError::Filter:
            return kErrFilterInstall;
        default:
            return kErrOpen;
    }
}

}  // namespace

CaptureOpen OpenCaptureLink(const std::string& adapter) {
    CaptureOpen result;
    platform::UniqueFd fd;
    if (platform::CanOpenCaptureDirectly()) {
        const platform::OpenResult opened = platform::OpenDiscoverySocket(adapter.c_str());
        if (opened.fd < 0) {
            result.error = SessionError(opened.error);
            return result;
        }
        fd = platform::UniqueFd(opened.fd);
    } else {
        return OpenRelayedCaptureLink(platform::SocketsHelperPath(), adapter);
    }
    result.link = AdoptCaptureSocket(std::move(fd));
    if (result.link == nullptr)
        result.error = kErrOpen;
    return result;
}

CaptureOpen OpenRelayedCaptureLink(const std::string& helperPath, const std::string& adapter) {
    CaptureOpen result;
    platform::UniqueFd frames;
    platform::PrivilegedSocket failure;
    auto relay = platform::CaptureRelay::Open(helperPath, adapter, &frames, &failure);
    if (relay == nullptr) {
        result.error = kErrOpen;
        if (failure.problem.find("not an Ethernet") != std::string::npos)
            result.error = kErrNotEthernet;
        result.problem = failure.refused ? std::string() : failure.problem;
        return result;
    }
    result.link = new CaptureLink{std::move(frames), std::move(relay), {}, {}};
    return result;
}

CaptureLink* AdoptCaptureSocket(platform::UniqueFd fd) {
    // The kernel's receive time and each frame's length on the wire, for the
    // recording; neither needs privilege, so it is done here for both ways of
    // opening.
    const int one = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_TIMESTAMP, &one, sizeof one) != 0 ||
        ::setsockopt(fd.get(), SOL_PACKET, PACKET_AUXDATA, &one, sizeof one) != 0)
        return nullptr;
    return new CaptureLink{std::move(fd), nullptr, {}, {}};
}

void CloseCaptureLink(CaptureLink* link) {
    delete link;
}

int NextFrame(CaptureLink* link, LinkFrame* frame) {
    if (link->relay != nullptr) {
        platform::RelayedFrameHeader header;
        size_t length = 0;
        const int rc = platform::ReceiveRelayedFrame(link->fd.get(), link->frame,
                                                     sizeof link->frame, &length, &header);
        if (rc == 1) {
            frame->data = link->frame;
            frame->length = length;
            frame->originalLength = header.originalLength;
            frame->timestampUs = header.timestampUs;
        }
        return rc;
    }
    iovec part{link->frame, sizeof link->frame};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = link->control;
    message.msg_controllen = sizeof link->control;
    const ssize_t got = ::recvmsg(link->fd.get(), &message, MSG_DONTWAIT);
    if (got < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    frame->data = link->frame;
    frame->length = size_t(got);
    frame->originalLength = size_t(got);
    frame->timestampUs = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMP) {
            timeval at{};
            std::memcpy(&at, CMSG_DATA(c), sizeof at);
            frame->timestampUs = int64_t(at.tv_sec) * 1000000 + at.tv_usec;
        } else if (c->cmsg_level == SOL_PACKET && c->cmsg_type == PACKET_AUXDATA) {
            tpacket_auxdata aux{};
            std::memcpy(&aux, CMSG_DATA(c), sizeof aux);
            frame->originalLength = aux.tp_len;
        }
    }
    return 1;
}

bool SendFrame(CaptureLink* link, const uint8_t* frame, size_t length, std::string* problem) {
    if (link->relay != nullptr) {
        std::string why = link->relay->Send(frame, length);
        if (problem != nullptr)
            *problem = why;
        return why.empty();
    }
    return ::send(link->fd.get(), frame, length, MSG_NOSIGNAL) == ssize_t(length);
}

}  // namespace kelmora::devlink
