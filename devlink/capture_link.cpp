#include "devlink/capture_link.h"

#include "devlink/capture_session.h"
#include "platform/capture_rights.h"
#include "platform/packet_sockets.h"
#include "platform/privileged_socket.h"

#include <sys/socket.h>

#include <cerrno>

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
        platform::PrivilegedSocket got = platform::RequestCaptureSocket(adapter);
        if (!got.fd.valid()) {
            result.error = kErrOpen;
            if (got.problem.find("not an Ethernet") != std::string::npos)
                result.error = kErrNotEthernet;
            result.problem = got.refused ? std::string() : got.problem;
            return result;
        }
        fd = std::move(got.fd);
    }
    result.link = new CaptureLink{std::move(fd), {}};
    return result;
}

void CloseCaptureLink(CaptureLink* link) {
    delete link;
}

int NextFrame(CaptureLink* link, const uint8_t** data, size_t* length) {
    const ssize_t got = ::recv(link->fd.get(), link->frame, sizeof link->frame, MSG_DONTWAIT);
    if (got < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    *data = link->frame;
    *length = size_t(got);
    return 1;
}

bool SendFrame(CaptureLink* link, const uint8_t* frame, size_t length) {
    return ::send(link->fd.get(), frame, length, MSG_NOSIGNAL) == ssize_t(length);
}

}  // namespace kelmora::devlink
