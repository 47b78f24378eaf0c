// What one client can take of the server: transfers per client address, the
// "timeout" it may negotiate, how long a transfer that makes no progress
// lives, and the memory a request holds before its transfer has started.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <vector>

#include "test_util.h"

namespace kelmora::tftp {
namespace {

using namespace test;
using namespace std::chrono_literals;

constexpr uint32_t kOtherHost = 0x7f000002;  // 127.0.0.2

TEST(TftpLimits, OneAddressRunsAtMostMaxPerClientTransfers) {
    ServerHarness h("[TFTP-OPTIONS]\nmaxperclient=2\n");
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    WriteFile(h.files() / "f", std::string(2000, 'x'));
    RawClient a1, a2, a3, other(kOtherHost);

    a1.SendTo(h.port(), Request(kRrq, {"f", "octet"}));
    a2.SendTo(h.port(), Request(kRrq, {"f", "octet"}));
    auto d1 = a1.Receive(), d2 = a2.Receive();
    ASSERT_TRUE(d1 && d2);
    EXPECT_EQ(d1->opcode(), kData);
    EXPECT_EQ(d2->opcode(), kData);

    // The third from the same address is refused at once, from port 69's socket.
    a3.SendTo(h.port(), Request(kRrq, {"f", "octet"}));
    auto refused = a3.Receive();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->opcode(), kError);
    EXPECT_EQ(refused->number(), 0);
    EXPECT_EQ(refused->text(), "Too many transfers from this address");
    EXPECT_EQ(refused->fromPort, h.port());

    // Another address is served meanwhile.
    other.SendTo(h.port(), Request(kRrq, {"f", "octet"}));
    auto o = other.Receive();
    ASSERT_TRUE(o);
    EXPECT_EQ(o->opcode(), kData);

    // When one of the address's transfers ends, it may start another.
    a1.Reply(ErrorPacketBytes("bye"));
    std::optional<Datagram> again;
    for (int i = 0; i < 50 && !(again && again->opcode() == kData); ++i) {
        std::this_thread::sleep_for(20ms);
        a3.SendTo(h.port(), Request(kRrq, {"f", "octet"}));
        again = a3.Receive();
    }
    ASSERT_TRUE(again);
    EXPECT_EQ(again->opcode(), kData);
    for (RawClient* c : {&a2, &a3, &other})
        c->Reply(ErrorPacketBytes("bye"));
}

TEST(TftpLimits, NegotiatedTimeoutIsCapped) {
    struct Case {
        std::string settings;
        std::string asked, granted;
    } cases[] = {
        {"", "255", "10"},  // default cap
        {"", "7", "7"},
        {"[TFTP-OPTIONS]\nmaxtimeout=4\n", "5", "4"},
        {"[TFTP-OPTIONS]\nmaxtimeout=255\n", "255", "255"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings + " timeout " + c.asked);
        ServerHarness h(c.settings);
        ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
        WriteFile(h.files() / "f", "data");
        RawClient client;
        client.SendTo(h.port(), Request(kRrq, {"f", "octet", "timeout", c.asked}));
        auto oack = client.Receive();
        ASSERT_TRUE(oack);
        EXPECT_EQ(oack->bytes, U16(kOack) + Strings({"timeout", c.granted}));
        client.Reply(ErrorPacketBytes("bye"));
    }
}

// A client that asks for a long timeout and then goes quiet is dropped once
// the stall limit passes, long before its retransmissions would run out.
TEST(TftpLimits, TransferWithoutProgressEndsAtTheStallLimit) {
    struct Case {
        const char* what;
        uint16_t opcode;
    } cases[] = {{"read waiting for ACK 0", kRrq}, {"write waiting for DATA 1", kWrq}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ServerHarness h("[TFTP-OPTIONS]\nWrite=Y\nmaxtimeout=60\nstalltimeout=1\n");
        ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
        WriteFile(h.files() / "f", "data");
        RawClient client;
        client.SendTo(h.port(), Request(c.opcode, {c.opcode == kRrq ? "f" : "new", "octet",
                                                   "timeout", "60"}));
        auto oack = client.Receive();
        ASSERT_TRUE(oack);
        ASSERT_EQ(oack->opcode(), kOack);
        // With a 60 s timeout nothing else would come for a minute.
        auto end = client.Receive(10s);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->opcode(), kError);
        EXPECT_EQ(end->text(), "Timeout");
        // Ended, not only answered: its slot is free again.
        for (int i = 0; i < 100 && h.server().BusyWorkers() != 0; ++i)
            std::this_thread::sleep_for(20ms);
        EXPECT_EQ(h.server().BusyWorkers(), 0);
    }
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

// A request for 64 KiB blocks that is never acknowledged holds no block
// buffers: they are allocated at ACK 0.
TEST(TftpLimits, UnacknowledgedRequestsHoldNoBlockBuffers) {
    const int kRequests = 200;
    ServerHarness h("[TFTP-OPTIONS]\nmaxperclient=1000\n");
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    WriteFile(h.files() / "big", std::string(300000, 'b'));
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kRequests; ++i)
        clients.push_back(std::make_unique<RawClient>());
    long before = ResidentKiB();
    for (auto& c : clients)
        c->SendTo(h.port(), Request(kRrq, {"big", "octet", "blksize", "65464"}));
    for (auto& c : clients) {
        auto oack = c->Receive();
        ASSERT_TRUE(oack);
        ASSERT_EQ(oack->opcode(), kOack);
    }
    long grown = ResidentKiB() - before;
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's shadow memory and quarantine make resident size say
    // nothing about the server's own buffers; the transfer checks below still run.
    (void)grown;
#else
    // Two 64 KiB buffers each would be 25 MiB.
    EXPECT_LT(grown, 8 * 1024) << grown << " KiB for " << kRequests << " requests";
#endif

    // The first ACK starts the transfer with its full block.
    clients[0]->Ack(0);
    auto d = clients[0]->Receive();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->opcode(), kData);
    EXPECT_EQ(d->bytes.size(), 4u + 65464u);
    for (auto& c : clients)
        c->Reply(ErrorPacketBytes("bye"));
}

}  // namespace
}  // namespace kelmora::tftp
