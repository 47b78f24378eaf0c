// Who may have the helper's sockets when it is reached through its socket
// unit: the same callers the file's mode lets run it.
#include "platform/helper_peer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

using namespace kelmora::platform;

TEST(HelperPeer, RootOrAMemberOfTheHelpersGroup) {
    constexpr gid_t kGroup = 4242;
    struct Case {
        uid_t uid;
        gid_t gid;
        std::vector<gid_t> groups;
        mode_t mode;
        bool known;
        bool allowed;
    };
    const Case cases[] = {
        {0, 0, {}, 0750, true, true},                  // root
        {0, 0, {}, 0700, true, true},                  // root, whatever the mode
        {1000, 1000, {27, kGroup}, 0750, true, true},  // supplementary member
        {1000, kGroup, {}, 0750, true, true},          // primary group
        {1000, 1000, {27, 100}, 0750, true, false},    // not a member
        {1000, 1000, {27, 100}, 0755, true, false},    // others' bits grant nothing here
        {1000, 1000, {kGroup}, 0700, true, false},     // the group may not run it
        {0, 0, {}, 0750, false, false},                // no credentials from the kernel
    };
    for (const Case& c : cases) {
        PeerCredentials peer;
        peer.known = c.known;
        peer.uid = c.uid;
        peer.gid = c.gid;
        peer.groups = c.groups;
        EXPECT_EQ(PeerMayUseHelper(peer, kGroup, c.mode), c.allowed)
            << "uid " << c.uid << " gid " << c.gid << " mode " << std::oct << c.mode;
    }
}

TEST(HelperPeer, ReadsTheCredentialsOfTheOtherEnd) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    const PeerCredentials peer = ReadPeerCredentials(pair[0]);
    ::close(pair[0]);
    ::close(pair[1]);
    ASSERT_TRUE(peer.known);
    EXPECT_EQ(peer.pid, ::getpid());
    EXPECT_EQ(peer.uid, ::getuid());
    EXPECT_EQ(peer.gid, ::getgid());
    std::vector<gid_t> own(size_t(::getgroups(0, nullptr)));
    own.resize(size_t(::getgroups(int(own.size()), own.data())));
    EXPECT_EQ(peer.groups, own);
}
