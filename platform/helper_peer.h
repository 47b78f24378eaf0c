// Who is on the other end of the helper's socket, and whether that caller may
// have its sockets. Started by the program, the helper's peer is its parent,
// which the kernel already let run the file (root:kelmora 0750). Started by
// the socket unit for a connection, the peer is any local process that
// reached the socket, so the helper applies the same rule itself: root, or a
// member of the group that owns the helper file and may run it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kelmora::platform {

struct PeerCredentials {
    bool known = false;  // false: the kernel reported nothing
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups at connect time
};

// SO_PEERCRED and SO_PEERGROUPS of a connected Unix socket.
PeerCredentials ReadPeerCredentials(int fd);

// Root, or a member (primary or supplementary group) of `helperGroup` when
// the helper's `helperMode` lets its group execute it.
bool PeerMayUseHelper(const PeerCredentials& peer, gid_t helperGroup, mode_t helperMode);

// The reason the helper gives a caller it refuses; the program shows the user
// how to join the group instead.
inline constexpr const char* kPeerRefusedReason =
    "the caller is neither root nor a member of the helper's group";

}  // namespace kelmora::platform
