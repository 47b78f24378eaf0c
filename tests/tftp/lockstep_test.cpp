// Lock-step reads against the server on 127.0.0.1 with a raw client that
// loses a block: without a timeout of the client's, the block goes again on
// the measured round trip (200 ms at least on a fast link) instead of the
// configured 3 s; a negotiated timeout is kept exactly; duplicate ACKs never
// make the server send anything; and the transfer still gives up as late as
// the fixed timer would, after many more resends.
#include <gtest/gtest.h>

#include "test_util.h"
#include "windowed_reader.h"

namespace kelmora::tftp {
namespace {

using namespace test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct LostBlockCase {
    const char* name;
    std::vector<std::string> options;  // after name and mode
    double atLeast, below;             // seconds from DATA 2 to its resend
};

TEST(TftpLockStep, ALostBlockGoesAgainOnItsTimerAndNeverOnADuplicateAck) {
    const LostBlockCase cases[] = {
        {"no timeout asked: the round trip's", {"blksize", "512", "tsize", "0"}, 0.15, 1.0},
        {"no options at all", {}, 0.15, 1.0},
        {"a timeout asked: kept exactly", {"timeout", "2"}, 1.95, 2.9},
    };
    ServerHarness h;  // the configured timeout: 3 s
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    const std::string content = Pattern(10 * 512 + 5);
    WriteFile(h.files() / "f.bin", content);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> request = {"f.bin", "octet"};
        request.insert(request.end(), c.options.begin(), c.options.end());
        RawClient client;
        std::string datagram = U16(kRrq);
        for (const auto& s : request)
            datagram += s + '\0';
        client.SendTo(h.port(), datagram);
        auto first = client.Receive();
        ASSERT_TRUE(first);
        if (first->opcode() == kOack) {
            client.Ack(0);
            first = client.Receive();
            ASSERT_TRUE(first);
        }
        ASSERT_EQ(first->opcode(), kData);
        ASSERT_EQ(first->number(), 1);
        // ACK 1 as a network that duplicates it would deliver it.
        client.Ack(1);
        client.Ack(1);
        auto lost = client.Receive();
        ASSERT_TRUE(lost);
        ASSERT_EQ(lost->number(), 2);
        const auto lostAt = Clock::now();
        // DATA 2 "lost": the client says ACK 1 again and again, as a client
        // whose own timer ran out would; none of it may bring DATA 2 back.
        for (int i = 0; i < 5; ++i)
            client.Ack(1);
        auto again = client.Receive(4s);
        ASSERT_TRUE(again);
        const double after = Seconds(Clock::now() - lostAt);
        EXPECT_EQ(again->opcode(), kData);
        EXPECT_EQ(again->number(), 2);
        EXPECT_GE(after, c.atLeast);
        EXPECT_LT(after, c.below);
        // The rest in lock-step, each block once.
        std::string received = first->bytes.substr(4) + again->bytes.substr(4);
        for (uint16_t block = 2; received.size() < content.size() || block == 2; ++block) {
            client.Ack(block);
            auto d = client.Receive();
            ASSERT_TRUE(d);
            ASSERT_EQ(d->number(), static_cast<uint16_t>(block + 1));
            received += d->bytes.substr(4);
            if (d->bytes.size() < 516) {
                client.Ack(d->number());
                break;
            }
        }
        EXPECT_TRUE(received == content);
        EXPECT_FALSE(client.Receive(300ms)) << "a block sent twice";
    }
}

// A client that goes silent once the round trip is known (the OACK's): the
// block, or the window, goes again sooner and sooner, backing off to 1 s at
// most, so that many resends fit before the transfer ends with "Timeout" no
// sooner than three configured timeouts after its last progress, as with the
// fixed timer. Lock-step and windowed reads alike, without a timeout asked.
TEST(TftpLockStep, ASilentClientIsAskedOftenAndGivenUpAsLateAsBefore) {
    const struct {
        const char* name;
        std::string settings;
        std::vector<std::string> options;
        int copies;      // sendings of block 1 at least
        double atLeast;  // seconds from the first to the end
    } cases[] = {
        // 0.2, 0.4, 0.8, then 1 s apart: 11 sendings in 9 s (doubling up
        // to the 3 s timeout gave 6).
        {"lock-step", "", {"blksize", "512"}, 9, 8.9},
        {"window of 4", "", {"blksize", "512", "windowsize", "4"}, 9, 8.9},
        {"a configured timeout of 1 s", "[TFTP-OPTIONS]\ntimeout=1\n", {"blksize", "512"}, 4, 2.9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerHarness h(c.settings);
        ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
        WriteFile(h.files() / "f.bin", Pattern(8 * 512));
        RawClient client;
        std::string datagram = U16(kRrq) + "f.bin" + '\0' + "octet" + '\0';
        for (const auto& s : c.options)
            datagram += s + '\0';
        client.SendTo(h.port(), datagram);
        ASSERT_TRUE(client.Receive());
        client.Ack(0);
        auto d = client.Receive();
        ASSERT_TRUE(d);
        const auto firstAt = Clock::now();
        int copies = 1;
        while ((d = client.Receive(2s)) && d->opcode() == kData)
            copies += d->number() == 1;
        ASSERT_TRUE(d);
        EXPECT_EQ(d->opcode(), kError);
        EXPECT_EQ(d->text(), "Timeout");
        EXPECT_GE(Seconds(Clock::now() - firstAt), c.atLeast);
        EXPECT_GE(copies, c.copies);
    }
}

}  // namespace
}  // namespace kelmora::tftp
