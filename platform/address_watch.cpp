/*
 * Reports address and link changes through a non-blocking netlink socket that lives as long as the
 * object. The constructor subscribes; Wait polls that socket together with an optional wake
 * descriptor, then empties it. Message contents are not parsed, since their arrival alone is the
 * signal.
 */
#include "address_watch.h"

#include <cerrno>
#include <cstring>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelmora::platform {

AddressWatch::AddressWatch() {
    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    sockaddr_nl addr;
    std::memset(&addr, 0, sizeof addr);
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_LINK;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error_ = errno;
        ::close(fd_);
        // With -1 here ok() is false and each Wait returns Failed at once.
        fd_ = -1;
    }
}

AddressWatch::~AddressWatch() {
    if (fd_ >= 0)
        ::close(fd_);
}

AddressWatch::Result AddressWatch::Wait(int timeoutMs, int wakeFd) {
    if (fd_ < 0)
        return Result::Failed;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int n = ::poll(fds, wakeFd >= 0 ? 2 : 1, timeoutMs);
    if (n < 0) {
        error_ = errno;
        // A signal counts as a timeout, so the caller can simply wait again.
        return errno == EINTR ? Result::TimedOut : Result::Failed;
    }
    if (n == 0)
        return Result::TimedOut;
    // Checked first: a wake-up leaves pending events queued, and the next Wait reports them.
    if (wakeFd >= 0 && (fds[1].revents & POLLIN))
        return Result::Woken;
    char buf[8192];
    bool any = false;
    for (;;) {
        // The socket is non-blocking, so an empty queue ends the loop with an error instead of a
        // wait.
        ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
        if (got > 0) {
            any = true;
            continue;
        }
        // ENOBUFS means events were lost: still a change.
        if (got < 0 && errno == ENOBUFS) {
            any = true;
            continue;
        }
        break;
    }
    return any ? Result::Changed : Result::TimedOut;
}

}  // namespace kelmora::platform
