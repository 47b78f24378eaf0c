// The socket helper veyra-sockets through its client, inside a private
// network namespace: what it refuses, what the socket it passes can do, and
// what a user outside and inside the group kelmora gets.
#include "netns.h"
#include "platform/capture_rights.h"
#include "platform/privileged_socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <linux/filter.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using namespace kelmora::platform;
using kelmora::netns::NetnsPair;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kUser = 65534;
// Held only as a supplementary group, and set as the group of the helper's copy, so membership
// alone separates the two users in the last test.
constexpr gid_t kGroup = 4242;

// Sends one frame of `etherType` from `ifName` (the calling thread's namespace).
void SendFrame(const std::string& ifName, uint16_t etherType) {
    // Protocol 0 lets this socket send without receiving anything itself.
    const int fd = ::socket(AF_PACKET, SOCK_RAW, 0);
    ASSERT_GE(fd, 0);
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    // The index is valid only in the namespace where it is looked up, so the caller must already
    // be inside the one that holds ifName.
    to.sll_ifindex = int(::if_nametoindex(ifName.c_str()));
    to.sll_halen = 6;
    std::memset(to.sll_addr, 0xFF, 6);
    // Broadcast destination, then source 02:00:00:00:00:09; the rest stays zero. 60 bytes is the
    // shortest Ethernet frame without its checksum.
    uint8_t frame[60] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 0, 9};
    // The EtherType goes in high byte first: 0x8A90 becomes 0x8A, 0x90.
    frame[12] = uint8_t(etherType >> 8);
    frame[13] = uint8_t(etherType);
    ::sendto(fd, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
}

std::string BuiltHelper() {
    return SocketsHelperPath();
}

// Runs `fn` in a child process as kUser with `groups`; its exit status.
template <typename Fn>
int RunAsUser(const std::vector<gid_t>& groups, Fn fn) {
    // The child works on a copy of memory, so whatever `fn` changes is lost and only its exit
    // status comes back. _exit keeps the child from running the test program's exit handlers.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Groups are set before the user id, because giving up uid 0 also gives up the right to
        // change them. Status 90 marks a failure here, apart from the codes that `fn` returns.
        if (::setgroups(groups.size(), groups.data()) != 0 ||
            ::setresgid(kUser, kUser, kUser) != 0 || ::setresuid(kUser, kUser, kUser) != 0)
            ::_exit(90);
        ::_exit(fn());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by a signal is told apart from a normal exit: signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TEST(PrivilegedSocketNetns, HelperRefusesWhatItDoesNotOffer) {
    KELMORA_REQUIRE_ROOT();
    std::string error;
    auto net = NetnsPair::Create({}, &error);
    ASSERT_TRUE(net) << error;
    const std::string helper = BuiltHelper();
    struct Case {
        std::string request;
        const char* why;
    };
    // Each row pairs a request with a fragment its refusal must contain, so rewording the helper's
    // messages can break a row. Port 1069 shows that a port needing no privilege is refused as
    // well.
    const Case cases[] = {
        {"capture " + net->ifA() + " 0x0800\n", "EtherType"},
        {"udp 127.0.0.1 53\n", "port 69"},
        {"udp 127.0.0.1 1069\n", "port 69"},
        {"capture nosuch0 0x8a90\n", "no such adapter"},
        {"capture lo 0x8a90\n", "not an Ethernet"},
        {"capture " + net->ifA() + "\n", "three fields"},
        {std::string("\x01\x02", 2), "newline"},
    };
    // Requests are made inside nsA, because ifA exists there.
    ASSERT_TRUE(NetnsPair::RunIn(net->nsA(), [&] {
        for (const Case& c : cases) {
            const PrivilegedSocket got = RequestFromHelper(helper, c.request);
            EXPECT_FALSE(got.fd.valid()) << c.request;
            EXPECT_NE(got.problem.find(c.why), std::string::npos) << c.request << got.problem;
        }
    }));
}

TEST(PrivilegedSocketNetns, PassedLinkSeesOnlyDiscoveryFramesAndItsFilterIsLocked) {
    KELMORA_REQUIRE_ROOT();
    std::string error;
    auto net = NetnsPair::Create({}, &error);
    ASSERT_TRUE(net) << error;
    // Declared outside the lambda so the descriptor outlives it. A socket stays in the namespace
    // it was created in, so it can be used after RunIn returns.
    PrivilegedSocket got;
    ASSERT_TRUE(NetnsPair::RunIn(net->nsA(), [&] {
        got = RequestFromHelper(BuiltHelper(), "capture " + net->ifA() + " 0x8a90\n");
    }));
    ASSERT_TRUE(got.fd.valid()) << got.problem;
    // Neither detached nor replaced by its holder.
    const int zero = 0;
    EXPECT_NE(::setsockopt(got.fd.get(), SOL_SOCKET, SO_DETACH_FILTER, &zero, sizeof zero), 0);
    EXPECT_EQ(errno, EPERM);
    // A single instruction that keeps up to 65535 bytes of every packet; if it could be attached,
    // it would filter nothing out.
    sock_filter all[] = {BPF_STMT(BPF_RET | BPF_K, 0xFFFF)};
    sock_fprog program{1, all};
    EXPECT_NE(::setsockopt(got.fd.get(), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program),
              0);

    ASSERT_TRUE(NetnsPair::RunIn(net->nsB(), [&] {
        // The unwanted frame goes first: if it got through, the first recv would return it and
        // frame[12] would be 0x08.
        SendFrame(net->ifB(), 0x0800);
        SendFrame(net->ifB(), 0x8A90);
    }));
    // Two seconds at most, so a lost frame fails the test instead of hanging it.
    timeval wait{2, 0};
    ::setsockopt(got.fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    uint8_t frame[600];
    ASSERT_EQ(::recv(got.fd.get(), frame, sizeof frame, 0), 60);
    EXPECT_EQ(frame[12], 0x8A);
    EXPECT_EQ(frame[13], 0x90);
    // The queue must now be empty; MSG_DONTWAIT answers at once instead of using up the timeout.
    EXPECT_LT(::recv(got.fd.get(), frame, sizeof frame, MSG_DONTWAIT), 0);
}

TEST(PrivilegedSocketNetns, OnlyGroupMembersGetSocketsAndHoldNoCapability) {
    KELMORA_REQUIRE_ROOT();
    if (std::system("command -v setcap >/dev/null") != 0)
        GTEST_SKIP() << "setcap missing";
    std::string error;
    // The address is needed later, when the member asks for a UDP socket on 10.9.0.1.
    auto net = NetnsPair::Create({.addressA = "10.9.0.1/24"}, &error);
    ASSERT_TRUE(net) << error;
    // The installed form: root:group 0750 with the helper's capabilities.
    const fs::path dir =
        fs::temp_directory_path() / ("kelmora-helper-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0755);
    const fs::path copy = dir / "veyra-sockets";
    fs::copy_file(BuiltHelper(), copy, fs::copy_options::overwrite_existing);
    // The owner is changed before setcap runs, because the kernel drops a file's capabilities on
    // chown.
    ASSERT_EQ(::chown(copy.c_str(), 0, kGroup), 0);
    ASSERT_EQ(::chmod(copy.c_str(), 0750), 0);
    const std::string setcap = std::string("setcap ") + kSocketsCapabilities + " " + copy.string();
    ASSERT_EQ(std::system(setcap.c_str()), 0);

    const std::string capture = "capture " + net->ifA() + " 0x8a90\n";
    // No exit status is -1, so a child that never ran cannot pass for a success.
    int outsider = -1;
    int member = -1;
    ASSERT_TRUE(NetnsPair::RunIn(net->nsA(), [&] {
        // With no supplementary group the user falls under the last digit of 0750 and may not run
        // the copy; the client must report that as kNotInGroupText.
        outsider = RunAsUser({}, [&] {
            const PrivilegedSocket got = RequestFromHelper(copy, capture);
            return !got.fd.valid() && got.problem == kNotInGroupText ? 0 : 1;
        });
        // Checks run in order and the first failure picks the code, which the message at the end
        // explains.
        member = RunAsUser({kGroup}, [&] {
            const PrivilegedSocket link = RequestFromHelper(copy, capture);
            const PrivilegedSocket tftp = RequestFromHelper(copy, "udp 10.9.0.1 69\n");
            std::string problem;
            const UniqueFd refused = OpenUdpListener(0, 53, &problem);
            if (!link.fd.valid() || !tftp.fd.valid())
                return 2;
            if (refused.valid() || problem.find("only port 69") == std::string::npos)
                return 3;
            // Leaving uid 0 cleared both sets, and receiving the sockets must not have brought any
            // capability back.
            return PermittedCapabilities() == 0 && EffectiveCapabilities() == 0 ? 0 : 4;
        });
    }));
    // Removed before the results are judged, so a failed expectation leaves no copy with
    // capabilities behind.
    fs::remove_all(dir);
    EXPECT_EQ(outsider, 0) << "an outsider got a socket or another message";
    EXPECT_EQ(member, 0) << "2: no socket, 3: port 53 not refused, 4: holds a capability";
}
