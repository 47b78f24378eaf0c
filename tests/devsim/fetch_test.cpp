// A device's firmware fetch: from which address it sends, what a cut in the
// cabling does to it, and how long its boot loader holds each block's ACK.
// The server is a plain socket on the loopback, so every datagram the fetch
// sends or misses can be checked.
#include "device_addresses.h"
#include "firmware_updater.h"
#include "tftp_fetch.h"

#include "tftp/tftp_packet.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kelmora::devsim {
namespace {

constexpr uint32_t Ip(int a, int b, int c, int d) {
    return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | uint32_t(d);
}

TEST(DeviceAddress, OnlyAnAddressInsideTheInterfaceSubnetsIsTheDevicesOwn) {
    const std::vector<Subnet> subnets = {{Ip(10, 9, 0, 2), Ip(255, 255, 255, 0)},
                                         {Ip(172, 16, 5, 1), Ip(255, 255, 255, 255)}};
    const uint32_t server = Ip(10, 9, 0, 1);
    const struct {
        uint32_t ip;
        bool own;
    } cases[] = {
        {Ip(10, 9, 0, 101), true},
        {Ip(10, 9, 0, 2), true},     // the interface's own address: already there
        {Ip(10, 9, 0, 1), false},    // the server's: its replies would stay on this side
        {Ip(10, 9, 0, 0), false},    // network address
        {Ip(10, 9, 0, 255), false},  // broadcast address
        {Ip(10, 9, 1, 5), false},    // another subnet
        {Ip(0, 0, 0, 0), false},     // a device without an address
        {Ip(172, 16, 5, 1), true},   // a /32 the interface has
        {Ip(172, 16, 5, 2), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CanOwnAddress(c.ip, server, subnets), c.own) << std::hex << c.ip;
    EXPECT_FALSE(CanOwnAddress(Ip(10, 9, 0, 101), server, {}));
}

// A UDP socket on 127.0.0.1 that plays the TFTP server.
class LoopbackServer {
  public:
    LoopbackServer() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t length = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
    }
    ~LoopbackServer() { close(fd_); }
    uint16_t Port() const { return port_; }
    int Fd() const { return fd_; }

    // The next datagram within `ms`, and who sent it.
    std::optional<std::string> Receive(int ms, sockaddr_in* from) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return std::nullopt;
        char buffer[2048];
        socklen_t length = sizeof *from;
        const ssize_t n =
            recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(from), &length);
        return n < 0 ? std::nullopt : std::optional<std::string>(std::string(buffer, size_t(n)));
    }
    void SendTo(const std::string& data, const sockaddr_in& to) {
        sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

  private:
    int fd_;
    uint16_t port_ = 0;
};

std::string DataPacket(uint16_t block, const std::string& bytes) {
    std::string p = {0, char(tftp::kData), char(block >> 8), char(block & 0xFF)};
    return p + bytes;
}

// The server's option acknowledgement for 512-byte blocks of a file of `size` bytes.
std::string OackPacket(uint64_t size, int windowSize) {
    std::string p = {0, char(tftp::kOack)};
    auto add = [&](const std::string& text) { p += text + '\0'; };
    add("blksize");
    add("512");
    add("tsize");
    add(std::to_string(size));
    if (windowSize > 1) {
        add("windowsize");
        add(std::to_string(windowSize));
    }
    return p;
}

// A patience shorter than a boot loader's, so that the tests' clocks move little.
constexpr double kRetrySec = 1.0;
constexpr int kRetries = 5;

FetchRequest RequestFor(const LoopbackServer& server) {
    FetchRequest r;
    r.retries = kRetries;
    r.retryMs = int(kRetrySec * 1000);
    r.server = Ip(127, 0, 0, 1);
    r.port = server.Port();
    r.file = "image.bin";
    r.localAddress = Ip(127, 0, 0, 2);  // loopback owns all of 127/8: a device of its own
    return r;
}

TEST(FetchCutOff, SendsFromTheDeviceAddressAndDiscardsWhatArrivesWhileCutOff) {
    LoopbackServer server;
    std::string error;
    auto fetch = TftpFetch::Start(RequestFor(server), 0, &error);
    ASSERT_TRUE(fetch) << error;
    sockaddr_in client{};
    auto rrq = server.Receive(2000, &client);
    ASSERT_TRUE(rrq);
    EXPECT_EQ(ntohl(client.sin_addr.s_addr), Ip(127, 0, 0, 2));

    // The first block arrives while the device is cut off: lost.
    fetch->SetCutOff(true);
    server.SendTo(DataPacket(1, "abc"), client);
    usleep(50 * 1000);
    EXPECT_FALSE(fetch->OnReadable(0.1));
    // Its retransmission is not sent either, but counts.
    EXPECT_FALSE(fetch->OnTimer(1.0));
    EXPECT_FALSE(server.Receive(100, &client));

    // A path again: the server's resend is taken and acknowledged.
    fetch->SetCutOff(false);
    server.SendTo(DataPacket(1, "abc"), client);
    usleep(50 * 1000);
    EXPECT_TRUE(fetch->OnReadable(1.2));
    EXPECT_TRUE(fetch->Result().ok) << fetch->Result().error;
    EXPECT_EQ(fetch->Result().bytes, 3u);
    auto ack = server.Receive(2000, &client);
    ASSERT_TRUE(ack);
    EXPECT_EQ(*ack, tftp::AckPacket(1));
}

TEST(FetchCutOff, ACutLongerThanTheRetriesEndsTheTransferWithoutASingleDatagram) {
    LoopbackServer server;
    FetchRequest request = RequestFor(server);
    request.cutOff = true;
    std::string error;
    auto fetch = TftpFetch::Start(request, 0, &error);
    ASSERT_TRUE(fetch) << error;
    double t = 0;
    while (!fetch->Finished() && t < 20) {
        t += kRetrySec;
        fetch->OnTimer(t);
    }
    EXPECT_TRUE(fetch->Finished());
    EXPECT_FALSE(fetch->Result().ok);
    EXPECT_EQ(fetch->Result().error, "no answer from the server");
    EXPECT_DOUBLE_EQ(t, (kRetries + 1) * kRetrySec);
    EXPECT_EQ(fetch->Result().requests, 0);
    sockaddr_in from{};
    EXPECT_FALSE(server.Receive(100, &from));
}

// A request lost on the way goes again on the boot loader's timer, and the
// result says how many went: a lost request costs a whole retry interval,
// which no server can shorten.
TEST(FetchRequests, ALostRequestIsSentAgainAndCounted) {
    LoopbackServer server;
    std::string error;
    auto fetch = TftpFetch::Start(RequestFor(server), 0, &error);
    ASSERT_TRUE(fetch) << error;
    sockaddr_in client{};
    ASSERT_TRUE(server.Receive(2000, &client));  // lost
    EXPECT_FALSE(fetch->OnTimer(kRetrySec / 2));
    EXPECT_FALSE(server.Receive(100, &client));
    EXPECT_FALSE(fetch->OnTimer(kRetrySec));
    ASSERT_TRUE(server.Receive(2000, &client));
    server.SendTo(DataPacket(1, "abc"), client);
    usleep(50 * 1000);
    EXPECT_TRUE(fetch->OnReadable(kRetrySec + 0.1));
    EXPECT_TRUE(fetch->Result().ok) << fetch->Result().error;
    EXPECT_EQ(fetch->Result().requests, 2);
}

TEST(FetchCutOff, AnAddressTheMachineDoesNotHaveIsAnError) {
    LoopbackServer server;
    FetchRequest request = RequestFor(server);
    request.localAddress = Ip(192, 0, 2, 77);  // documentation range, never local
    std::string error;
    EXPECT_FALSE(TftpFetch::Start(request, 0, &error));
    EXPECT_EQ(error.rfind("bind 192.0.2.77: ", 0), 0u) << error;
}

// A device the cabling cuts off does not hear the job; one that is reached
// fetches, from the interface's address when it has none of its own.
TEST(FetchCutOff, AJobIsNotHeardByACutOffDevice) {
    LoopbackServer server;
    std::vector<SimDevice> devices(2);
    devices[0].mac = {0x02, 0, 0, 0, 0, 1};
    devices[1].mac = {0x02, 0, 0, 0, 0, 2};
    Fleet fleet(devices, 0, 0);
    fleet.SetReachable(1, false);
    EventLog events;
    FirmwareUpdater updater(&fleet, &events);
    FirmwareJob job;
    job.server = {127, 0, 0, 1};
    job.port = server.Port();
    job.targets = {devices[0].mac, devices[1].mac};
    job.entries = {{1, "image.bin"}};
    updater.OnJob(job, 0);
    EXPECT_EQ(updater.Running(), 1u);
    EXPECT_STREQ(updater.Activity(0), "downloading");
    EXPECT_STREQ(updater.Activity(1), "idle");
    sockaddr_in from{};
    EXPECT_TRUE(server.Receive(2000, &from));
    EXPECT_FALSE(server.Receive(100, &from));  // one read request, not two
}

// With a block time the ACK is held until the boot loader is done with every
// block taken so far (one after another), then sent by the timer; the file
// ends only with its last ACK. Without one each ACK leaves with its data.
// The clock is the test's, so the due times are exact (to the rounding of a
// sum, which kSlack covers).
constexpr double kSlack = 1e-9;

TEST(FetchBlockTime, AnAckIsHeldUntilItsBlocksAreProcessed) {
    const struct {
        int windowSize;
        int blockUs;
        double due;  // after the window arrived; 0: at once
    } cases[] = {
        {1, 0, 0},
        {4, 0, 0},
        {1, 30000, 0.03},
        {4, 10000, 0.04},  // four blocks' work before the window's ACK
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "window " << c.windowSize << ", " << c.blockUs << " us");
        LoopbackServer server;
        FetchRequest request = RequestFor(server);
        request.windowSize = c.windowSize;
        request.blockUs = c.blockUs;
        std::string error;
        auto fetch = TftpFetch::Start(request, 0, &error);
        ASSERT_TRUE(fetch) << error;
        sockaddr_in client{};
        ASSERT_TRUE(server.Receive(2000, &client));
        const std::string block(512, 'k');
        const uint64_t size = uint64_t(c.windowSize) * 512 + 3;
        server.SendTo(OackPacket(size, c.windowSize), client);
        usleep(20 * 1000);
        fetch->OnReadable(1.0);
        EXPECT_EQ(server.Receive(0, &client), tftp::AckPacket(0));  // no block: no work

        for (int b = 1; b <= c.windowSize; ++b)
            server.SendTo(DataPacket(uint16_t(b), block), client);
        usleep(20 * 1000);
        EXPECT_FALSE(fetch->OnReadable(2.0));
        const std::string windowAck = tftp::AckPacket(uint16_t(c.windowSize));
        if (c.due == 0) {
            EXPECT_EQ(server.Receive(0, &client), windowAck);
            EXPECT_NEAR(fetch->Deadline(), 2.0 + kRetrySec, kSlack);
        } else {
            EXPECT_FALSE(server.Receive(0, &client));
            EXPECT_NEAR(fetch->Deadline(), 2.0 + c.due, kSlack);
            EXPECT_FALSE(fetch->OnTimer(2.0 + c.due - 1e-4));
            EXPECT_FALSE(server.Receive(0, &client));
            EXPECT_FALSE(fetch->OnTimer(2.0 + c.due + kSlack));
            EXPECT_EQ(server.Receive(0, &client), windowAck);
            EXPECT_NEAR(fetch->Deadline(), 2.0 + c.due + kRetrySec, 2 * kSlack);
        }

        // The short last block: the file is whole once its ACK is out.
        server.SendTo(DataPacket(uint16_t(c.windowSize + 1), "end"), client);
        usleep(20 * 1000);
        const bool ended = fetch->OnReadable(3.0);
        EXPECT_EQ(ended, c.due == 0);
        if (!ended) {
            EXPECT_FALSE(server.Receive(0, &client));
            EXPECT_FALSE(fetch->OnTimer(3.0 + c.blockUs / 1e6 - 1e-4));
            EXPECT_TRUE(fetch->OnTimer(3.0 + c.blockUs / 1e6 + kSlack));
        }
        EXPECT_EQ(server.Receive(0, &client), tftp::AckPacket(uint16_t(c.windowSize + 1)));
        EXPECT_TRUE(fetch->Result().ok) << fetch->Result().error;
        EXPECT_EQ(fetch->Result().bytes, size);
    }
}

// A held ACK that falls due while the device is cut off is lost like any
// other datagram; the retransmission timer runs from then.
TEST(FetchBlockTime, AHeldAckDueWhileCutOffIsLost) {
    LoopbackServer server;
    FetchRequest request = RequestFor(server);
    request.blockUs = 20000;
    std::string error;
    auto fetch = TftpFetch::Start(request, 0, &error);
    ASSERT_TRUE(fetch) << error;
    sockaddr_in client{};
    ASSERT_TRUE(server.Receive(2000, &client));
    server.SendTo(DataPacket(1, std::string(512, 'k')), client);
    usleep(20 * 1000);
    fetch->OnReadable(1.0);
    fetch->SetCutOff(true);
    EXPECT_FALSE(fetch->OnTimer(1.02 + kSlack));
    EXPECT_FALSE(server.Receive(100, &client));
    EXPECT_NEAR(fetch->Deadline(), 1.02 + kRetrySec, 2 * kSlack);

    fetch->SetCutOff(false);
    EXPECT_FALSE(fetch->OnTimer(2.02 + 2 * kSlack));
    EXPECT_EQ(server.Receive(2000, &client), tftp::AckPacket(1));
}

// A device's whole download as the simulator's loop drives it, on the real
// clock: the server stamps every DATA it sends and every ACK it gets, and no
// ACK comes sooner than the block time of the blocks it answers after the
// first of them was sent. Only this lower bound is checked: the machine may be
// slow, never fast.
TEST(FetchBlockTime, EveryAckComesNoSoonerThanItsBlocksTake) {
    const struct {
        int windowSize;
        int blockUs;
    } cases[] = {{1, 20000}, {4, 5000}};
    using Clock = std::chrono::steady_clock;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "window " << c.windowSize << ", " << c.blockUs << " us");
        LoopbackServer server;
        std::vector<SimDevice> devices(1);
        devices[0].mac = {0x02, 0, 0, 0, 0, 1};
        devices[0].firmware.windowSize = c.windowSize;
        devices[0].firmware.blockUs = c.blockUs;
        Fleet fleet(devices, 0, 0);
        EventLog events;
        FirmwareUpdater updater(&fleet, &events);
        FirmwareJob job;
        job.server = {127, 0, 0, 1};
        job.port = server.Port();
        job.targets = {devices[0].mac};
        job.entries = {{1, "image.bin"}};

        const auto start = Clock::now();
        auto now = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
        constexpr int kBlocks = 10;  // the last one short
        const uint64_t size = (kBlocks - 1) * 512 + 100;
        std::map<int, double> sentAt, ackAt;
        sockaddr_in client{};
        bool requested = false;
        int acked = -1;  // highest block acknowledged
        auto sendWindow = [&] {
            for (int b = acked + 1; b <= std::min(acked + c.windowSize, kBlocks); ++b) {
                sentAt[b] = now();
                server.SendTo(DataPacket(uint16_t(b), std::string(b < kBlocks ? 512 : 100, 'k')),
                              client);
            }
        };

        updater.OnJob(job, now());
        while (std::string(updater.Activity(0)) == "downloading" && now() < 20) {
            const double wait = std::clamp(updater.NextDeadline() - now(), 0.0, 0.1);
            const auto ns = int64_t(std::ceil(wait * 1e9));
            const timespec timeout{time_t(ns / 1000000000), long(ns % 1000000000)};
            pollfd fds[] = {{updater.Fd(), POLLIN, 0}, {server.Fd(), POLLIN, 0}};
            ppoll(fds, 2, &timeout, nullptr);
            updater.Service(now());
            while (auto datagram = server.Receive(0, &client)) {
                const double at = now();
                if (!requested) {
                    server.SendTo(OackPacket(size, c.windowSize), client);
                    requested = true;
                    continue;
                }
                ASSERT_EQ(datagram->size(), 4u);
                const int block = (uint8_t((*datagram)[2]) << 8) | uint8_t((*datagram)[3]);
                ackAt.emplace(block, at);
                if (block > acked) {
                    acked = block;
                    if (block < kBlocks)
                        sendWindow();
                }
            }
        }
        EXPECT_STREQ(updater.Activity(0), "writing");  // the file arrived whole
        EXPECT_EQ(acked, kBlocks);
        // Each window from its first block to the block its ACK names.
        int first = 1;
        for (const auto& [block, at] : ackAt) {
            if (block == 0)
                continue;
            const int taken = block - first + 1;
            EXPECT_GE(at - sentAt[first], taken * c.blockUs / 1e6 - 1e-9) << "ACK " << block;
            first = block + 1;
        }
    }
}

// A windowed download against a server that answers every ACK with the
// window after it, as ours does, and loses the blocks a case names (each the
// first time it is sent). A loss followed by other blocks of its window is
// answered at once with an ACK of the last block in order; only a window's
// lost tail waits for the device's timer, and every block taken in order
// starts its patience again. The clock is the test's.
TEST(FetchWindowLoss, ALossIsAnsweredAtOnceAndProgressRenewsThePatience) {
    constexpr int kWindow = 4, kBlocks = 13;  // the last one short
    const struct {
        const char* name;
        std::multiset<int> lose;
        int retries;
        std::vector<int> acks;  // the ACKs the device sends, in order
        int timerResends;
    } cases[] = {
        {"block 1 of the first window", {1}, 5, {0, 0, 4, 8, 12, 13}, 0},
        {"a block inside a window", {6}, 5, {0, 4, 5, 9, 13}, 0},
        {"the same first block twice", {1, 1}, 5, {0, 0, 0, 4, 8, 12, 13}, 0},
        // Each window's last block: the timer, three times, with one retry
        // allowed, since blocks come in order between.
        {"the tails of three windows", {4, 7, 10}, 1, {0, 3, 6, 9, 13}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        FetchRequest request = RequestFor(server);
        request.windowSize = kWindow;
        request.retries = c.retries;
        std::string error;
        auto fetch = TftpFetch::Start(request, 0, &error);
        ASSERT_TRUE(fetch) << error;
        sockaddr_in client{};
        ASSERT_TRUE(server.Receive(2000, &client));
        const uint64_t size = (kBlocks - 1) * 512 + 7;
        server.SendTo(OackPacket(size, kWindow), client);

        std::multiset<int> lose = c.lose;
        std::vector<int> acks;
        int timerResends = 0;
        double t = 0;
        auto deliver = [&] {
            pollfd p{fetch->Fd(), POLLIN, 0};
            if (poll(&p, 1, 200) == 1)
                fetch->OnReadable(t);
        };
        deliver();
        while (!fetch->Finished() && acks.size() < 20) {
            auto ack = server.Receive(0, &client);
            if (!ack) {
                t = std::max(t, fetch->Deadline());
                const size_t before = acks.size();
                fetch->OnTimer(t);
                if ((ack = server.Receive(200, &client)))
                    ++timerResends;
                if (!ack) {
                    ASSERT_EQ(acks.size(), before);
                    continue;
                }
            }
            ASSERT_EQ(ack->size(), 4u);
            const int block = (uint8_t((*ack)[2]) << 8) | uint8_t((*ack)[3]);
            acks.push_back(block);
            for (int b = block + 1; b <= std::min(block + kWindow, kBlocks); ++b) {
                if (auto it = lose.find(b); it != lose.end()) {
                    lose.erase(it);
                    continue;
                }
                server.SendTo(DataPacket(uint16_t(b), std::string(b < kBlocks ? 512 : 7, 'w')),
                              client);
            }
            t += 0.001;
            if (block < kBlocks)
                deliver();
        }
        while (auto last = server.Receive(0, &client))
            acks.push_back((uint8_t((*last)[2]) << 8) | uint8_t((*last)[3]));
        EXPECT_TRUE(fetch->Finished());
        EXPECT_TRUE(fetch->Result().ok) << fetch->Result().error;
        EXPECT_EQ(fetch->Result().bytes, size);
        EXPECT_EQ(acks, c.acks);
        EXPECT_EQ(timerResends, c.timerResends);
    }
}

}  // namespace
}  // namespace kelmora::devsim
