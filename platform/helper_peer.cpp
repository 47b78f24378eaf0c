/*
 * Reads from the kernel who is connected to a Unix socket, then decides from that whether the
 * caller may use the helper. ReadPeerCredentials marks its result known only after both socket
 * options were read, and PeerMayUseHelper refuses a result without that mark.
 */
#include "platform/helper_peer.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace kelmora::platform {

PeerCredentials ReadPeerCredentials(int fd) {
    PeerCredentials peer;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return peer;
    peer.pid = cred.pid;
    peer.uid = cred.uid;
    peer.gid = cred.gid;
    // The list's size is unknown beforehand: ERANGE says how much is needed.
    std::vector<gid_t> groups(64);
    for (int attempt = 0; attempt < 4; ++attempt) {
        len = socklen_t(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) == 0) {
            groups.resize(len / sizeof(gid_t));
            peer.groups = std::move(groups);
            peer.known = true;
            return peer;
        }
        if (errno != ERANGE)
            return peer;
        // On ERANGE the kernel has put the needed byte count in len: 100 groups give 400, so the
        // next attempt offers 400 / 4 + 1 = 101 entries.
        groups.resize(len / sizeof(gid_t) + 1);
    }
    return peer;
}

bool PeerMayUseHelper(const PeerCredentials& peer, gid_t helperGroup, mode_t helperMode) {
    // This has to come before the uid test, because an unfilled PeerCredentials holds uid 0 and
    // would pass as root.
    if (!peer.known)
        return false;
    if (peer.uid == 0)
        return true;
    if ((helperMode & S_IXGRP) == 0)
        return false;
    return peer.gid == helperGroup ||
           std::find(peer.groups.begin(), peer.groups.end(), helperGroup) != peer.groups.end();
}

}  // namespace kelmora::platform
