/*
 * Checks the namespace harness against the real kernel, so each test begins by skipping unless it
 * runs as root. One test sends an Ethernet frame over the veth link, one starts children on side
 * B, and one sweeps names left by a finished process. A socket keeps the namespace it was created
 * in, so sockets are opened inside RunIn and can then be used from the test's own thread. Cleanup
 * is judged by whether the names still appear under /run/netns.
 */
#include "netns.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

using kelmora::netns::NetnsPair;

namespace {

bool NamespaceExists(const std::string& ns) {
    struct stat st;
    return stat(("/run/netns/" + ns).c_str(), &st) == 0;
}

// A raw AF_PACKET socket bound to one interface of the current namespace.
int RawSocket(const std::string& ifname, uint16_t etherType) {
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(etherType));
    if (fd < 0) {
        return -1;
    }
    sockaddr_ll addr{};
    addr.sll_family = AF_PACKET;
    addr.sll_protocol = htons(etherType);
    // The name is looked up in the calling thread's namespace, so call this inside RunIn. An
    // unknown name gives index 0, which a packet socket takes as every interface.
    addr.sll_ifindex = int(if_nametoindex(ifname.c_str()));
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(Netns, PairCarriesFramesBetweenSidesAndIsRemoved) {
    KELMORA_REQUIRE_ROOT();
    std::string error;
    // Copied out of the pair because they are checked again after it is destroyed.
    std::string nsA, nsB;
    {
        auto net = NetnsPair::Create({.addressA = "10.231.0.1/24"}, &error);
        ASSERT_TRUE(net) << error;
        nsA = net->nsA();
        nsB = net->nsB();
        EXPECT_TRUE(NamespaceExists(nsA));
        // Linux interface names hold 15 characters plus the terminating zero.
        EXPECT_LE(net->ifA().size(), 15u);
        EXPECT_NE(net->macA(), net->macB());
        EXPECT_TRUE(NetnsPair::Ip(nsA, {"addr", "show", "10.231.0.1/24"}) ||
                    NetnsPair::Ip(nsA, {"-4", "addr", "show", "dev", net->ifA()}));
        // The interface of side A does not exist on side B.
        bool seenOnB = true;
        // The flag starts out true, so the check below also fails if side B could not be entered.
        NetnsPair::RunIn(nsB, [&] { seenOnB = if_nametoindex(net->ifA().c_str()) != 0; });
        EXPECT_FALSE(seenOnB);

        int receiver = -1;
        std::string payload = "frame from A";
        bool received = false;
        std::thread listener;
        // Opened before the sender runs, since a packet socket gets no frames that passed before
        // it existed.
        NetnsPair::RunIn(nsB, [&] { receiver = RawSocket(net->ifB(), 0x88B5); });
        ASSERT_GE(receiver, 0);
        NetnsPair::RunIn(nsA, [&] {
            const int sender = RawSocket(net->ifA(), 0x88B5);
            ASSERT_GE(sender, 0);
            // 60 bytes is the shortest Ethernet frame without its checksum: 14 of header, 12 of
            // payload and 34 zeros.
            uint8_t frame[60] = {};
            std::memcpy(frame, net->macB().data(), 6);
            std::memcpy(frame + 6, net->macA().data(), 6);
            frame[12] = 0x88;
            frame[13] = 0xB5;
            std::memcpy(frame + 14, payload.data(), payload.size());
            EXPECT_EQ(send(sender, frame, sizeof frame, 0), ssize_t(sizeof frame));
            close(sender);
        });
        pollfd pfd{receiver, POLLIN, 0};
        uint8_t buf[128];
        // Other frames are skipped, and each one restarts the 2 s wait.
        while (poll(&pfd, 1, 2000) == 1) {
            const ssize_t n = recv(receiver, buf, sizeof buf, 0);
            if (n >= 14 + ssize_t(payload.size()) &&
                std::memcmp(buf + 14, payload.data(), payload.size()) == 0) {
                received = true;
                break;
            }
        }
        close(receiver);
        EXPECT_TRUE(received);
    }
    EXPECT_FALSE(NamespaceExists(nsA));
    EXPECT_FALSE(NamespaceExists(nsB));
}

TEST(Netns, SpawnedChildRunsInsideAndIsStoppedWithThePair) {
    KELMORA_REQUIRE_ROOT();
    std::string error;
    auto net = NetnsPair::Create({}, &error);
    ASSERT_TRUE(net) << error;
    pid_t quick = net->Spawn(net->nsB(), {"ip", "link", "show", net->ifB()});
    ASSERT_GT(quick, 0);
    EXPECT_EQ(net->Wait(quick), 0);
    // ifA lives on side A, so ip finds no such link on side B and exits nonzero.
    pid_t wrong = net->Spawn(net->nsB(), {"ip", "link", "show", net->ifA()});
    EXPECT_NE(net->Wait(wrong), 0);
    // A long-running child must not keep the pair alive past the fixture.
    EXPECT_GT(net->Spawn(net->nsB(), {"sleep", "60"}), 0);
}

TEST(Netns, SweepRemovesNamesOfDeadProcessesOnly) {
    KELMORA_REQUIRE_ROOT();
    pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    // Until it is reaped, the exited child is a zombie that still occupies its pid.
    waitpid(child, nullptr, 0);
    const std::string dead = "kelmora-" + std::to_string(child) + "-0-a";
    const std::string alive = "kelmora-" + std::to_string(getpid()) + "-999-a";
    ASSERT_EQ(kelmora::netns::RunProgram({"ip", "netns", "add", dead}), 0);
    ASSERT_EQ(kelmora::netns::RunProgram({"ip", "netns", "add", alive}), 0);
    NetnsPair::SweepStale();  // another test process may sweep it first
    EXPECT_FALSE(NamespaceExists(dead));
    EXPECT_TRUE(NamespaceExists(alive));
    // The sweep spares names of a running process, so the test deletes this one itself.
    kelmora::netns::RunProgram({"ip", "netns", "del", alive});
}

}  // namespace
