// Windowed transfers against the server on 127.0.0.1, with a raw client that
// loses what the test tells it to: a block in the middle of a window, the
// last acknowledgement, and a read long enough to pass block 65535.
#include <gtest/gtest.h>

#include <thread>

#include "test_util.h"
#include "windowed_reader.h"

namespace kelmora::tftp {
namespace {

using namespace test;
using namespace std::chrono_literals;

TEST(TftpWindow, ReadLosesABlockAndTheLastAckAndPassesTheRollover) {
    ServerHarness h("[LOGGING]\nAll\n");
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    // Past block 65535 by a few blocks, ending in a short block.
    const std::string content = Pattern(size_t{65536 + 6} * 512 + 100);
    WriteFile(h.files() / "big.bin", content);

    RawClient c;
    c.SendTo(h.port(), Request(kRrq, {"big.bin", "octet", "windowsize", "4", "timeout", "1"}));
    auto oack = c.Receive();
    ASSERT_TRUE(oack);
    ASSERT_EQ(oack->bytes, U16(kOack) + Strings({"windowsize", "4", "timeout", "1"}));
    c.Ack(0);
    // 1002 is the second block of a window; 65536 is block number 0.
    WindowedReader r;
    r.lose = {1002, 65536};
    r.loseLastAck = true;
    ASSERT_TRUE(r.Run(c));
    EXPECT_EQ(r.restarts, 2);
    EXPECT_TRUE(r.lastRetransmitted);
    EXPECT_EQ(r.received.size(), content.size());
    EXPECT_TRUE(r.received == content);
    EXPECT_TRUE(h.WaitLog(std::to_string(65536 + 7) + " Blocks Served"));
    EXPECT_NE(h.Log().find("windowsize 4, blksize 512"), std::string::npos);
}

// Losses inside a windowed read, each answered long before the server's
// deadline of 10 s (twice the reader's patience at most).
struct WindowLossCase {
    const char* name;
    std::multiset<uint32_t> lose;    // arrive, but the reader drops them
    std::multiset<uint32_t> vanish;  // never arrive, so the window stays short
    std::chrono::milliseconds patience;
    int restarts;  // ACKs that name a block before the window's end; -1: any
};
void PrintTo(const WindowLossCase& k, std::ostream* os) {
    *os << k.name;
}

class TftpWindowLoss : public ::testing::TestWithParam<WindowLossCase> {};

TEST_P(TftpWindowLoss, IsAnsweredLongBeforeTheDeadline) {
    const WindowLossCase& k = GetParam();
    ServerHarness h;
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    const std::string content = Pattern(40 * 512 + 9);
    WriteFile(h.files() / "f.bin", content);
    RawClient c;
    c.SendTo(h.port(), Request(kRrq, {"f.bin", "octet", "windowsize", "4", "timeout", "10"}));
    auto oack = c.Receive();
    ASSERT_TRUE(oack);
    c.Ack(0);
    WindowedReader r;
    r.lose = k.lose;
    r.vanish = k.vanish;
    r.patience = k.patience;
    ASSERT_TRUE(r.Run(c));
    if (k.restarts >= 0) {
        EXPECT_EQ(r.restarts, k.restarts);
    }
    EXPECT_TRUE(r.received == content);
}

INSTANTIATE_TEST_SUITE_P(Windows, TftpWindowLoss,
                         ::testing::Values(
                             // The first block of the second window, eight times over (as on a
                             // link that keeps reordering), and that of the fourth window once:
                             // each ACK of the block before the window sends it again at once.
                             WindowLossCase{
                                 "FirstBlockOfAWindow", {5, 5, 5, 5, 5, 5, 5, 5, 13}, {}, 5s, 9},
                             // The last block of the third window, twice: the reader waits for a
                             // fourth datagram that only an early resend brings.
                             WindowLossCase{"TailOfAWindow", {}, {12, 12}, 1s, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A burst of ACKs of the block before a window (a client that says it
// missed the window's first block over and over, or a link that duplicates
// the ACK) sends the window again once, not once per ACK: a second resend
// waits for the shortest round trip the transfer has seen, here 50 ms (the
// client holds its ACK of the OACK that long).
TEST(TftpWindow, RepeatedAcksOfAWindowCostOneResendPerRoundTrip) {
    ServerHarness h;
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    WriteFile(h.files() / "f.bin", Pattern(64 * 512 + 1));
    RawClient c;
    c.SendTo(h.port(), Request(kRrq, {"f.bin", "octet", "windowsize", "8", "timeout", "10"}));
    ASSERT_TRUE(c.Receive());
    std::this_thread::sleep_for(50ms);
    c.Ack(0);
    auto firsts = [&](std::chrono::milliseconds within) {
        int n = 0;
        const auto end = std::chrono::steady_clock::now() + within;
        while (auto d = c.Receive(std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::max(end - std::chrono::steady_clock::now(),
                            std::chrono::steady_clock::duration::zero())))) {
            n += d->opcode() == kData && d->number() == 1;
        }
        return n;
    };
    EXPECT_EQ(firsts(20ms), 1);  // the window
    for (int i = 0; i < 8; ++i)
        c.Ack(0);
    EXPECT_EQ(firsts(30ms), 1);
    // A round trip later the next ACK of the same block is news: at once.
    std::this_thread::sleep_for(30ms);
    c.Ack(0);
    EXPECT_EQ(firsts(20ms), 1);
}

TEST(TftpWindow, ReadWithoutTheOptionStaysLockStep) {
    ServerHarness h;
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    WriteFile(h.files() / "f.bin", Pattern(3 * 512 + 7));
    RawClient c;
    c.SendTo(h.port(), Request(kRrq, {"f.bin", "octet"}));
    for (uint16_t block = 1; block <= 4; ++block) {
        auto d = c.Receive();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->number(), block);
        // Nothing more comes before the ACK.
        EXPECT_FALSE(c.Receive(std::chrono::milliseconds(100)));
        c.Ack(block);
    }
}

TEST(TftpWindow, WriteAnswersALostBlockAtOnce) {
    ServerHarness h("[LOGGING]\nAll\n[TFTP-OPTIONS]\nWrite=Y\n");
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    const size_t blksize = 1024;
    const uint16_t window = 8;
    const std::string content = Pattern(600 * blksize + 33);
    const uint32_t blocks = 601;
    RawClient c;
    c.SendTo(h.port(), Request(kWrq, {"up.bin", "octet", "blksize", "1024", "windowsize", "8"}));
    auto oack = c.Receive();
    ASSERT_TRUE(oack);
    ASSERT_EQ(oack->bytes, U16(kOack) + Strings({"blksize", "1024", "windowsize", "8"}));
    auto block = [&](uint32_t seq) {
        size_t at = (seq - 1) * blksize;
        return U16(kData) + U16(static_cast<uint16_t>(seq)) +
               content.substr(at, std::min(blksize, content.size() - at));
    };
    uint32_t next = 1;
    bool lost = false;
    int gapAnswers = 0;
    while (next <= blocks) {
        uint32_t end = std::min<uint32_t>(next + window, blocks + 1);
        for (uint32_t seq = next; seq < end; ++seq) {
            if (seq == 203 && !lost) {
                lost = true;  // the third block of a window never arrives
                continue;
            }
            c.Reply(block(seq));
        }
        auto ack = c.Receive();
        ASSERT_TRUE(ack);
        ASSERT_EQ(ack->opcode(), kAck);
        if (ack->number() != static_cast<uint16_t>(end - 1))
            ++gapAnswers;
        next = ack->number() + 1u;
        // The ACK of the gap came at once: the rest of the window is stale.
        while (auto more = c.Receive(std::chrono::milliseconds(50)))
            ADD_FAILURE() << "one ACK per window, got another for " << more->number();
    }
    EXPECT_EQ(gapAnswers, 1);
    EXPECT_TRUE(h.WaitLog(std::to_string(blocks) + " Blocks Received"));
    EXPECT_TRUE(ReadFile(h.files() / "up.bin") == content);
}

}  // namespace
}  // namespace kelmora::tftp
