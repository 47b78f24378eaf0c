// The server under a flood of transfers that stall: the memory budget all
// reads share, stalled transfers giving way to new requests, the order in
// which held requests start, and a request its client sends again.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "test_util.h"
#include "tftp/memory_budget.h"

namespace kelmora::tftp {
namespace {

using namespace test;
using namespace std::chrono_literals;

constexpr uint32_t kFloodHost = 0x7f000002;  // 127.0.0.2

// The value an OACK gives for an option, or "" when it is left out.
std::string OackValue(const Datagram& d, const std::string& option) {
    std::vector<std::string> parts;
    std::string cur;
    for (size_t i = 2; i < d.bytes.size(); ++i) {
        if (d.bytes[i] == '\0') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += d.bytes[i];
        }
    }
    for (size_t i = 0; i + 1 < parts.size(); i += 2)
        if (parts[i] == option)
            return parts[i + 1];
    return "";
}

TEST(MemoryBudget, SharesAreCutToWhatIsLeftAndGivenBack) {
    MemoryBudget budget(10 * 1000);
    {
        BudgetShare a, b;
        a.Adopt(&budget, budget.TakeUpTo(6000, 2000));
        EXPECT_EQ(a.bytes(), 6000u);
        b.Adopt(&budget, budget.TakeUpTo(6000, 2000));
        EXPECT_EQ(b.bytes(), 4000u);                 // cut to what is left
        EXPECT_EQ(budget.TakeUpTo(6000, 2000), 0u);  // not even the least
        b.Shrink(1000);
        EXPECT_EQ(budget.Free(), 3000u);
        // Taken over: the bytes pass on without being free in between.
        const size_t passed = a.Steal();
        EXPECT_EQ(passed, 6000u);
        EXPECT_EQ(budget.Free(), 3000u);
        BudgetShare c;
        c.Adopt(&budget, passed);
    }
    EXPECT_EQ(budget.Free(), budget.limit());

    struct Case {
        size_t bytes;
        uint16_t wanted, granted;
    } cases[] = {{1 << 20, 65464, 65464},
                 {2 * 1432, 65464, 1428},
                 {100, 1428, 512},
                 {1 << 20, 512, 512},
                 {0, 8192, 512}};
    for (const auto& c : cases)
        EXPECT_EQ(BlockSizeWithin(c.bytes, c.wanted), c.granted) << c.bytes << " " << c.wanted;

    // A read asks for its window and one block more; large blocks may be cut
    // to a frame's, small ones never.
    auto big = BudgetAskOf(Request(kRrq, {"f", "octet", "blksize", "65464", "windowsize", "64"}),
                           65464, 64);
    EXPECT_EQ(big.want, 5u * 65468);
    EXPECT_EQ(big.least, 2u * 1472);
    auto lockstep = BudgetAskOf(Request(kRrq, {"f", "octet", "blksize", "1428"}), 65464, 64);
    EXPECT_EQ(lockstep.want, 2u * 1432);
    EXPECT_EQ(lockstep.least, 2u * 1432);
    EXPECT_EQ(BudgetAskOf(Request(kWrq, {"f", "octet"}), 65464, 64).want, 0u);
}

// 1 MiB holds three reads of four 64 KiB blocks (five buffers each); the
// fourth gets smaller blocks in one window, and the fifth waits until the
// one that has gone longest without progress gives way to it, its memory
// with it.
TEST(TftpFlood, ReadsNearTheMemoryBudgetGetSmallerWindowsAndBlocksOrWait) {
    ServerHarness h("[TFTP-OPTIONS]\nmaxmemory=1\nmaxperclient=100\nmaxtimeout=60\n");
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    WriteFile(h.files() / "big", std::string(2 << 20, 'b'));
    const std::string rrq =
        Request(kRrq, {"big", "octet", "blksize", "65464", "windowsize", "64", "timeout", "60"});
    std::vector<std::unique_ptr<RawClient>> clients;
    auto open = [&]() -> std::optional<Datagram> {
        clients.push_back(std::make_unique<RawClient>());
        RawClient& c = *clients.back();
        c.SendTo(h.port(), rrq);
        auto oack = c.Receive(1s);
        if (oack && oack->opcode() == kOack) {
            c.Ack(0);  // then it stalls, holding its blocks
            c.Receive();
        }
        return oack;
    };
    for (int i = 0; i < 3; ++i) {
        auto oack = open();
        ASSERT_TRUE(oack);
        ASSERT_EQ(oack->opcode(), kOack);
        EXPECT_EQ(OackValue(*oack, "blksize"), "65464");
        EXPECT_EQ(OackValue(*oack, "windowsize"), "4");
    }
    auto cut = open();
    ASSERT_TRUE(cut);
    ASSERT_EQ(cut->opcode(), kOack);
    EXPECT_LT(std::stoi(OackValue(*cut, "blksize")), 65464);
    EXPECT_EQ(OackValue(*cut, "windowsize"), "1");

    EXPECT_FALSE(open()) << "nothing was left, nothing had stalled long enough";
    auto late = clients.back()->Receive(3s);
    ASSERT_TRUE(late);
    ASSERT_EQ(late->opcode(), kOack);
    EXPECT_EQ(OackValue(*late, "blksize"), "65464");
    EXPECT_EQ(OackValue(*late, "windowsize"), "4");
    // The first one gave way.
    std::optional<Datagram> last;
    while (auto d = clients[0]->Receive(200ms))
        last = d;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->opcode(), kError);
    EXPECT_EQ(last->text(), "Timeout");
    for (auto& c : clients)
        c->Reply(ErrorPacketBytes("bye"));
}

// A full server holds the requests it cannot start yet. The transfer that
// has gone longest without progress gives way (a second at least), and the
// held request of the host with the fewest transfers starts first.
TEST(TftpFlood, StalledTransferGivesWayToTheHostWithFewestTransfers) {
    ServerHarness h("[LOGGING]\n[TFTP-OPTIONS]\nmaxtransfers=2\nmaxtimeout=60\n");
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    WriteFile(h.files() / "f", std::string(100000, 'f'));
    const std::string stall = Request(kRrq, {"f", "octet", "blksize", "1428", "timeout", "60"});
    RawClient first(kFloodHost), second(kFloodHost), queued(kFloodHost), legit;
    first.SendTo(h.port(), stall);
    ASSERT_TRUE(first.Receive());
    std::this_thread::sleep_for(300ms);  // first is the oldest without progress
    second.SendTo(h.port(), stall);
    ASSERT_TRUE(second.Receive());
    // Both slots taken: these wait, the flood's first.
    queued.SendTo(h.port(), stall);
    std::this_thread::sleep_for(50ms);
    legit.SendTo(h.port(), Request(kRrq, {"f", "octet", "blksize", "1428"}));

    auto served = legit.Receive(5s);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->opcode(), kOack);
    EXPECT_FALSE(queued.Receive(100ms)) << "the flood's held request went first";
    auto ended = first.Receive(1s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->opcode(), kError);
    EXPECT_EQ(ended->text(), "Timeout");

    // The new client's transfer runs to its end.
    legit.Ack(0);
    size_t got = 0;
    for (uint16_t block = 1;; ++block) {
        auto d = legit.Receive();
        ASSERT_TRUE(d);
        ASSERT_EQ(d->opcode(), kData);
        got += d->bytes.size() - 4;
        legit.Ack(block);
        if (d->bytes.size() - 4 < 1428)
            break;
    }
    EXPECT_EQ(got, 100000u);
    EXPECT_TRUE(h.WaitLog("gave way to a new request"));
    for (RawClient* c : {&second, &queued})
        c->Reply(ErrorPacketBytes("bye"));
}

// The client heard nothing yet and sends its request again from the same
// port: it is the transfer under way, not a second one whose time-out would
// abort the first.
TEST(TftpFlood, RequestResentFromTheSamePortIsNotASecondTransfer) {
    ServerHarness h("[LOGGING]\nAll\n");
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    WriteFile(h.files() / "f", std::string(1000, 'f'));
    RawClient c;
    const std::string rrq = Request(kRrq, {"f", "octet"});
    c.SendTo(h.port(), rrq);
    auto d1 = c.Receive();
    ASSERT_TRUE(d1);
    ASSERT_EQ(d1->opcode(), kData);
    const uint16_t transferPort = c.peerPort();
    c.SendTo(h.port(), rrq);
    // Only the running transfer speaks (its own resend, at its deadline).
    while (auto more = c.Receive(500ms))
        EXPECT_EQ(more->fromPort, transferPort);
    EXPECT_TRUE(h.WaitLog("repeated request"));

    // A request for another file from that port is a new transfer.
    WriteFile(h.files() / "g", "g");
    c.SendTo(h.port(), Request(kRrq, {"g", "octet"}));
    auto g = c.Receive();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->opcode(), kData);
    EXPECT_NE(g->fromPort, transferPort);
}

}  // namespace
}  // namespace kelmora::tftp
