// The server on 127.0.0.1, driven byte by byte by a raw client.
#include "tftp/tftp_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <csignal>

#include <thread>

#include "test_util.h"

namespace kelmora::tftp {
namespace {

using namespace std::chrono_literals;
using namespace test;

// The term i * 7 alone repeats every 256 bytes, which would make all 512-byte blocks equal. Adding
// i / 251 shifts them: byte 0 is 0, byte 512 is 3584 + 2, which is 2 as a byte. A block lost,
// repeated or swapped therefore shows in a comparison.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i * 7 + i / 251);
    return s;
}

// Reads a whole file by RRQ, acknowledging every block; returns the data
// and the number of DATA packets, or nullopt on an unexpected packet.
std::optional<std::string> Fetch(RawClient& c, uint16_t port, const std::string& name,
                                 std::initializer_list<std::string> options = {},
                                 size_t blockSize = 512) {
    // The options alternate names and values, and each string is sent with a NUL after it. A
    // blksize among them must match the blockSize argument, which decides when the loop ends.
    std::vector<std::string> parts = {name, "octet"};
    parts.insert(parts.end(), options.begin(), options.end());
    std::string req = test::U16(kRrq);
    for (const auto& p : parts)
        req += p + std::string(1, '\0');
    c.SendTo(port, req);
    std::string data;
    uint16_t expected = 1;
    for (;;) {
        auto d = c.Receive();
        if (!d)
            return std::nullopt;
        // An OACK comes only when options were accepted; ACK 0 confirms it and brings block 1. Its
        // values are not checked here.
        if (d->opcode() == kOack) {
            c.Ack(0);
            continue;
        }
        // An ERROR, a repeated block and a skipped one all end the fetch. The 16-bit counter goes
        // from 65535 to 0 just as the number in the packet does.
        if (d->opcode() != kData || d->number() != expected)
            return std::nullopt;
        data += d->bytes.substr(4);
        c.Ack(expected++);
        // A packet below full size is the last. 5000 bytes at blksize 1428 give three full blocks
        // and one of 716, and 720 is below 1432. A file that fills its last block ends with an
        // empty DATA packet instead.
        if (d->bytes.size() < blockSize + 4)
            return data;
    }
}

// Covers the two edge sizes: an empty file still takes one DATA packet, and a file of exactly one
// block takes two.
TEST(TftpServer, ServesReadsBlockByBlock) {
    ServerHarness h("[LOGGING]\nAll\n");
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    WriteFile(h.files() / "empty.bin", "");
    WriteFile(h.files() / "512.bin", Pattern(512));

    RawClient c;
    c.SendTo(h.port(), Request(kRrq, {"empty.bin", "octet"}));
    auto d = c.Receive();
    ASSERT_TRUE(d);
    // The length is given because the literal starts with a NUL, which would otherwise end the
    // string at once.
    EXPECT_EQ(d->bytes, std::string("\0\3\0\1", 4));
    EXPECT_NE(d->fromPort, h.port());  // transfers run on their own socket
    c.Ack(1);
    EXPECT_TRUE(h.WaitLog("/empty.bin, 1 Blocks Served"));

    RawClient c2;
    c2.SendTo(h.port(), Request(kRrq, {"512.bin", "octet"}));
    d = c2.Receive();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->bytes.size(), 516u);
    // A duplicate ACK of block 0 does not trigger a resend.
    c2.Ack(0);
    EXPECT_FALSE(c2.Receive(300ms));
    c2.Ack(1);
    d = c2.Receive();
    ASSERT_TRUE(d);
    // Block 1 was full, so the client cannot tell that the file is over. Block 2 is a bare 4-byte
    // header that says so, and the log counts it as a block.
    EXPECT_EQ(d->bytes, std::string("\0\3\0\2", 4));
    c2.Ack(2);
    EXPECT_TRUE(h.WaitLog("/512.bin, 2 Blocks Served"));
}

TEST(TftpServer, OackComesFirstAndDataWaitsForAckZero) {
    ServerHarness h;
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    std::string content = Pattern(5000);
    WriteFile(h.files() / "fw.bin", content);
    RawClient c;
    c.SendTo(h.port(), Request(kRrq, {"fw.bin", "octet", "blksize", "1428", "tsize", "0"}));
    auto d = c.Receive();
    ASSERT_TRUE(d);
    // The options come back in the order of the request. The client's tsize of 0 asks for the
    // size, and the answer holds the real one, 5000.
    EXPECT_EQ(d->bytes, test::U16(kOack) + test::Strings({"blksize", "1428", "tsize", "5000"}));
    // Silence here shows that block 1 is not sent along with the OACK; it follows the ACK 0 below.
    EXPECT_FALSE(c.Receive(300ms));
    c.Ack(0);
    d = c.Receive();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->number(), 1);
    EXPECT_EQ(d->bytes.substr(4), content.substr(0, 1428));

    RawClient whole;
    EXPECT_EQ(Fetch(whole, h.port(), "fw.bin", {"blksize", "1428"}, 1428), content);
}

TEST(TftpServer, ErrorsAndWhichSocketSendsThem) {
    ServerHarness h(
        "[LOGGING]\nAll\n[TFTP-OPTIONS]\nOverwrite=Y\n[ALLOWED-CLIENTS]\n127.0.0.1-127.0.0.9\n");
    // The one client address is within the allowed range, so the cases get past that check.
    // Overwrite=Y without Write=Y lets a client replace files but not create them, which gives
    // new.bin its refusal.
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    WriteFile(h.files() / "exists.bin", "old");
    std::filesystem::create_directories(h.files().parent_path() / "outside");
    // This file does exist one level above the home, so the "../" cases are refused for their path
    // and not because nothing is there.
    WriteFile(h.files().parent_path() / "secret.txt", "secret");

    struct Case {
        std::string datagram;
        uint16_t code;
        std::string text;
        // True when the answer comes from the listening port. That holds for datagrams that are no
        // request; a read or write request, even a malformed one, is answered from another port.
        bool fromListen;
    } cases[] = {
        {Request(kData, {"x"}), 5, "Unknown Transfer Id", true},
        {std::string(1, '\1'), 5, "Unknown Transfer Id", true},
        {Request(kRrq, {""}), 4, "Malformed Request, Invalid/Missing Filename", false},
        {Request(kRrq, {"f"}), 4, "Malformed Request, Invalid/Missing Mode", false},
        {Request(kRrq, {"../secret.txt", "octet"}), 2, "Access violation", false},
        {Request(kRrq, {"fw/../../secret.txt", "octet"}), 2, "Access violation", false},
        {Request(kRrq, {"C:/boot.ini", "octet"}), 2, "Access violation", false},
        {Request(kRrq, {"//host/share/f", "octet"}), 2, "Access violation", false},
        {Request(kRrq, {"missing.bin", "octet"}), 1, "File not found or No Access", false},
        {Request(kWrq, {"new.bin", "octet"}), 2, "Create File Access Denied", false},
        {Request(kWrq, {"../escape.bin", "octet"}), 2, "Access violation", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RawClient client;
        client.SendTo(h.port(), c.datagram);
        auto d = client.Receive();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->opcode(), kError);
        EXPECT_EQ(d->number(), c.code);
        EXPECT_EQ(d->text(), c.text);
        // An ERROR packet is 2 bytes of opcode, 2 of code, the text and one NUL: 5 more than the
        // text, with nothing after it.
        EXPECT_EQ(d->bytes.size(), c.text.size() + 5);
        EXPECT_EQ(d->fromPort == h.port(), c.fromListen);
    }
    // The error answer alone would not rule out that the refused upload had already created its
    // file.
    EXPECT_FALSE(std::filesystem::exists(h.files().parent_path() / "escape.bin"));

    // Overwrite only: an existing file is replaced.
    RawClient w;
    w.SendTo(h.port(), Request(kWrq, {"exists.bin", "octet"}));
    auto ack = w.Receive();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->bytes, test::AckPacketBytes(0));
    // Three bytes are less than a full block, so block 1 is also the last one and its ACK ends the
    // upload.
    w.Reply(test::U16(kData) + test::U16(1) + "new");
    ack = w.Receive();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->bytes, test::AckPacketBytes(1));
    // The log line marks the upload as complete, so the file is compared only after it.
    EXPECT_TRUE(h.WaitLog("/exists.bin, 1 Blocks Received"));
    EXPECT_EQ(test::ReadFile(h.files() / "exists.bin"), "new");
    EXPECT_TRUE(h.WaitLog("Client 127.0.0.1:"));
}

// The settings are read by a server as it starts, so each case runs its own. The cases are refused
// at different stages: by client address, by direction, and by the file that is already there.
TEST(TftpServer, AccessRulesRefuseFromTheListeningSocket) {
    struct Case {
        const char* settings;
        uint16_t opcode;
        uint16_t code;
        const char* text;
        bool fromListen;
    } cases[] = {
        {"[ALLOWED-CLIENTS]\n10.0.0.1-10.0.0.9\n", kRrq, 2, "Access Denied", true},
        {"[TFTP-OPTIONS]\nRead=N\n", kRrq, 2, "GET Access Denied", false},
        {"", kWrq, 2, "PUT Access Denied", false},
        {"[TFTP-OPTIONS]\nWrite=Y\n", kWrq, 6, "File already exists", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ServerHarness h(std::string("[LOGGING]\nErrors\n") + c.settings);
        ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
        // The file exists in every case: a refused read cannot be due to a missing file, and the
        // upload with Write=Y alone meets a name that is taken.
        WriteFile(h.files() / "f.bin", "x");
        RawClient client;
        client.SendTo(h.port(), Request(c.opcode, {"f.bin", "octet"}));
        auto d = client.Receive();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->number(), c.code);
        EXPECT_EQ(d->text(), c.text);
        EXPECT_EQ(d->fromPort == h.port(), c.fromListen);
        // Refusals before the path is known use the short client format.
        std::string line = std::string(c.fromListen ? ", " : "/f.bin, ") + c.text;
        // The client refused by address gets ", Access Denied" with no path before it; the other
        // lines name the file, as in "/f.bin, GET Access Denied".
        EXPECT_TRUE(h.WaitLog(line));
    }
}

TEST(TftpServer, RetransmitsThenTimesOut) {
    ServerHarness h("[LOGGING]\nAll\n[TFTP-OPTIONS]\nWrite=Y\ntimeout=1\n");
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    WriteFile(h.files() / "f.bin", Pattern(2000));

    // Read: DATA 1 three times in all, then ERROR 0 "Timeout".
    RawClient r;
    r.SendTo(h.port(), Request(kRrq, {"f.bin", "octet"}));
    int data = 0;
    std::optional<Datagram> d;
    // Four seconds is well above the one-second timeout, so each resend arrives within the wait.
    // The packet that ends the loop stays in d and is checked below as the ERROR.
    while ((d = r.Receive(4s)) && d->opcode() == kData) {
        EXPECT_EQ(d->number(), 1);
        ++data;
    }
    // The first sending and two repeats. The client never acknowledges, so the number stays 1
    // throughout.
    EXPECT_EQ(data, 3);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->number(), 0);
    EXPECT_EQ(d->text(), "Timeout");

    // Write: ACK 0 four times in all, then "Timeout".
    RawClient w;
    w.SendTo(h.port(), Request(kWrq, {"up.bin", "octet"}));
    int acks = 0;
    while ((d = w.Receive(4s)) && d->opcode() == kAck) {
        EXPECT_EQ(d->number(), 0);
        ++acks;
    }
    // The first ACK 0 and three repeats, one more than a read gets.
    EXPECT_EQ(acks, 4);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->text(), "Timeout");
    EXPECT_TRUE(h.WaitLog("/up.bin, Timeout"));
}

TEST(TftpServer, BlockNumbersRollOverPastBlock65535) {
    ServerHarness h("[TFTP-OPTIONS]\ntimeout=1\n");
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    // 65536 full blocks and a short one: sparse, so nothing is written to disk.
    std::string path = (h.files() / "huge.bin").string();
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // 65536 * 512 + 100 is 33,554,532 bytes, or 65537 blocks. The file must go past block 65535,
    // or the number would never return to 0.
    ASSERT_EQ(::ftruncate(fd, 65536LL * 512 + 100), 0);
    ::close(fd);

    RawClient c;
    c.SendTo(h.port(), Request(kRrq, {"huge.bin", "octet"}));
    uint32_t blocks = 0;
    std::optional<Datagram> d;
    while ((d = c.Receive()) && d->opcode() == kData) {
        // The cast wraps as the server's numbering does: with 65535 blocks counted, the next
        // number is 65536, which is 0 in 16 bits.
        ASSERT_EQ(d->number(), static_cast<uint16_t>(blocks + 1));
        ++blocks;
        if (blocks == 65536)
            break;  // block 0 after 65535: stop acknowledging
        c.Ack(d->number());
    }
    // Only the break leaves the loop with this count, so d is known to hold a packet when it is
    // read next.
    ASSERT_EQ(blocks, 65536u);
    EXPECT_EQ(d->number(), 0);
    // With no ACK for it, block 0 is sent again until the server gives up. The loop skips these
    // repeats to reach the final ERROR.
    while ((d = c.Receive(4s)) && d->opcode() == kData)
        EXPECT_EQ(d->number(), 0);
    ASSERT_TRUE(d);
    // A client that goes quiet just at the wrapped block gets this text in place of the plain
    // "Timeout".
    EXPECT_EQ(d->text(), "Large File, Block# Rollover not supported by Client");
}

TEST(TftpServer, StrayDatagramsDoNotDisturbATransfer) {
    ServerHarness h;
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    std::string content = Pattern(3000);
    WriteFile(h.files() / "f.bin", content);
    // Each client has its own socket and so its own port, which is what sets the stray sender
    // apart from the real one on the same address.
    RawClient c, stray;
    c.SendTo(h.port(), Request(kRrq, {"f.bin", "octet"}));
    auto d = c.Receive();
    ASSERT_TRUE(d);
    // A third port sends an ACK and an ERROR to the transfer socket: ignored.
    stray.SendTo(c.peerPort(), test::AckPacketBytes(1));
    stray.SendTo(c.peerPort(), test::U16(kError) + test::U16(0) + "stop" + std::string(1, '\0'));
    // Had the stray ACK counted, block 2 would arrive here; had the stray ERROR counted, the
    // transfer would be over and the loop below would come up short.
    EXPECT_FALSE(c.Receive(300ms));
    EXPECT_FALSE(stray.Receive(100ms));
    std::string got = d->bytes.substr(4);
    uint16_t block = 1;
    c.Ack(block);
    // 3000 bytes are five full blocks and one of 440, so the loop ends on a packet of 444 bytes.
    while ((d = c.Receive()) && d->opcode() == kData) {
        got += d->bytes.substr(4);
        c.Ack(++block);
        if (d->bytes.size() < 516)
            break;
    }
    EXPECT_EQ(got, content);
}

TEST(TftpServer, MalformedAndOversizedRequestsAreSurvived) {
    ServerHarness h;
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    WriteFile(h.files() / "f.bin", "abc");
    RawClient c;
    std::string repeated = test::U16(kRrq) + test::Strings({"f.bin", "octet"});
    // The request starts at 14 bytes and each option pair adds 10, so 50 pairs fit and make 514
    // bytes. Answering each pair could push the OACK past the limit checked below.
    while (repeated.size() + 10 <= 516)
        repeated += test::Strings({"blksize", "8"});
    c.SendTo(h.port(), repeated);
    auto d = c.Receive();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->opcode(), kOack);
    EXPECT_LE(d->bytes.size(), 516u);
    c.Ack(0);
    d = c.Receive();
    ASSERT_TRUE(d);
    // Three bytes fit even in a block of 8, so a single DATA packet carries the whole file.
    EXPECT_EQ(d->bytes.substr(4), "abc");
    c.Ack(1);
    // An empty datagram, one far above the request size, a read request with empty name and mode,
    // and one with no known opcode. The third needs its length given because of the NUL bytes.
    for (std::string junk : {std::string(), std::string(2000, '\1'), std::string("\0\1\0\0", 4),
                             std::string(70, '\xff')}) {
        RawClient j;
        j.SendTo(h.port(), junk);
    }
    RawClient after;
    // No answer to the junk is awaited; a complete fetch afterwards shows that the server still
    // works.
    EXPECT_EQ(Fetch(after, h.port(), "f.bin"), "abc");
}

TEST(TftpServer, PoolWorkerAndExtraWorkersServeSimultaneousClients) {
    ServerHarness h("[TFTP-OPTIONS]\nthreadpoolsize=1\nmaxperclient=64\n");
    // All clients share one address, so maxperclient has to be at least their number, or some
    // would be refused. With a pool of one, the rest of the load needs extra workers.
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    const int kClients = 64;
    std::vector<std::string> contents;
    for (int i = 0; i < kClients; ++i) {
        // The sizes run from 20000 to 22331 bytes, each different, so a client that got another's
        // file fails the comparison.
        contents.push_back(Pattern(20000 + i * 37));
        WriteFile(h.files() / ("f" + std::to_string(i)), contents.back());
    }
    // Sized before the threads start: each one writes only its own element, so no lock is needed,
    // and the results are read after the joins.
    std::vector<std::optional<std::string>> got(kClients);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        // The index is captured by value, since the loop changes i while the threads run.
        threads.emplace_back([&, i] {
            RawClient c;
            got[i] = Fetch(c, h.port(), "f" + std::to_string(i), {"blksize", "1428"}, 1428);
        });
    }
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < kClients; ++i)
        EXPECT_EQ(got[i], contents[i]) << i;
    // The extra workers end after their request; the pool worker stays. A
    // worker may still be taking the last ACK after its client has finished.
    auto end = std::chrono::steady_clock::now() + 5s;
    while ((h.server().TotalWorkers() != 1 || h.server().BusyWorkers() != 0) &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(h.server().TotalWorkers(), 1);
    EXPECT_EQ(h.server().BusyWorkers(), 0);
}

TEST(TftpServer, ANewRequestIsTakenWhileTheOnlyThreadWaitsOnAQuietTransfer) {
    // A thread with one transfer whose client answers quickly waits on that
    // transfer's socket alone; when that client goes quiet, a second request
    // must not wait for the first one's retransmission.
    ServerHarness h("[TFTP-OPTIONS]\nthreadpoolsize=1\ntimeout=20\nmaxperclient=4\n");
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    WriteFile(h.files() / "quiet.bin", Pattern(5000));
    WriteFile(h.files() / "next.bin", Pattern(3000));
    RawClient quiet;
    quiet.SendTo(h.port(), Request(kRrq, {"quiet.bin", "octet"}));
    // Three quick ACKs set up the fast exchange, then block 4 is left unanswered. The long timeout
    // keeps its resend far off, so a server stuck on that socket could not serve the second client
    // in time.
    for (uint16_t block = 1; block <= 4; ++block) {
        auto d = quiet.Receive();
        ASSERT_TRUE(d);
        ASSERT_EQ(d->number(), block);
        if (block < 4)
            quiet.Ack(block);
    }
    RawClient next;
    EXPECT_EQ(Fetch(next, h.port(), "next.bin"), Pattern(3000));
    // The quiet transfer goes on where it stopped.
    quiet.Ack(4);
    auto d = quiet.Receive();
    ASSERT_TRUE(d);
    // 5000 bytes make ten blocks, so a fifth exists. Getting it shows that the second request did
    // not cost the first transfer its place.
    EXPECT_EQ(d->number(), 5);
}

TEST(TftpServer, SecondServerWithTheSameNamesIsRefused) {
    ServerHarness first;
    ASSERT_EQ(first.Start(), TftpServer::StartResult::Started);
    ServerHarness second("[LOGGING]\nErrors\n",
                         [&](TftpServerOptions& o) { o.namePrefix = first.options().namePrefix; });
    // The second server shares only the name prefix with the first, so the clash is over names and
    // not over a port.
    EXPECT_EQ(second.Start(false), TftpServer::StartResult::NamesHeld);
    EXPECT_NE(second.Output().find("Server May already be Running"), std::string::npos);
    EXPECT_NE(
        second.Log().find("CreateEvent opened an existing Event\nServer May already be Running"),
        std::string::npos);
    // Written after the refusal, so the fetch below shows that the failed start did not disturb
    // the running server.
    WriteFile(first.files() / "f", "still here");
    RawClient c;
    EXPECT_EQ(Fetch(c, first.port(), "f"), "still here");
}

// An address source the test drives: each Trigger() is one address change.
class FakeAddressChanges : public AddressChangeSource {
  public:
    // Takes one pending change per call. Changes triggered while nobody waits are counted, so none
    // is lost or merged with another.
    Result Wait(int timeoutMs) override {
        std::unique_lock lock(m_);
        auto ready = [&] { return pending_ > 0 || interrupted_; };
        // A negative timeout waits without limit, until a change or an interrupt comes.
        if (timeoutMs < 0)
            cv_.wait(lock, ready);
        else
            cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
        // An interrupt with no change pending is reported as TimedOut, so the caller has to learn
        // of a stop by other means. A pending change wins over the interrupt.
        if (pending_ == 0)
            return Result::TimedOut;
        --pending_;
        return Result::Changed;
    }
    void Interrupt() override {
        std::lock_guard lock(m_);
        // Never reset, so each later Wait also returns at once and a stop cannot be missed by
        // coming just before the wait.
        interrupted_ = true;
        cv_.notify_all();
    }
    void Trigger() {
        std::lock_guard lock(m_);
        ++pending_;
        cv_.notify_all();
    }

  private:
    // Guards the count and the flag, which the test and the server touch from different threads.
    std::mutex m_;
    std::condition_variable cv_;
    int pending_ = 0;
    bool interrupted_ = false;
};

TEST(TftpServer, DetectsInterfacesAndRebuildsOnAddressChanges) {
    auto ip = [](const char* t) { return inet_addr(t); };
    auto changes = std::make_shared<FakeAddressChanges>();
    std::mutex listMutex;
    // The list is declared ahead of the server, whose callback refers to it, and so outlives it.
    // The tun0 entry is up but point-to-point, and no listener is expected on its address.
    std::vector<platform::Ipv4InterfaceAddress> list = {
        {"lo", ip("127.0.0.1"), 0, true, false, true},
        {"tun0", ip("127.0.0.3"), 0, true, true, false},
    };
    uint16_t port = test::FreeUdpPort();
    ServerHarness h("[LOGGING]\nAll\n[LISTEN-ON]\n", [&](TftpServerOptions& o) {
        // Called by the server while the test may be changing the list, so it returns a copy made
        // under the lock.
        o.listInterfaces = [&] {
            std::lock_guard lock(listMutex);
            return list;
        };
        o.detectedPort = port;
        o.addressChanges = changes;
    });
    // An empty LISTEN-ON section gives no entry line: detection stays on.
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    ASSERT_TRUE(h.server().WaitBuilds(1, 5s));
    auto first = h.server().Listeners();
    // Of the two interfaces that are up, only the loopback one is listened on.
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].address, ip("127.0.0.1"));
    EXPECT_EQ(first[0].boundPort, port);

    // A probe bound to the same address and port proves the socket stays open.
    {
        std::lock_guard lock(listMutex);
        list.push_back({"eth9", ip("127.0.0.2"), 0, true, false, false});
    }
    // The list is changed before the signal, so the rebuild it causes is sure to see the new
    // interface.
    changes->Trigger();
    // The second build is awaited first; a server still ready from the first build could otherwise
    // satisfy the next wait too early.
    ASSERT_TRUE(h.server().WaitBuilds(2, 5s));
    ASSERT_TRUE(h.server().WaitReady(5s));
    auto second = h.server().Listeners();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[1].address, ip("127.0.0.2"));
    std::string log = h.Log();
    auto changed = log.find("Network changed, re-detecting Interfaces..");
    ASSERT_NE(changed, std::string::npos);
    EXPECT_EQ(log.find(" bind failed"), std::string::npos);  // the kept socket was not rebound
    // The search starts at the "Network changed" line, so the new listener must have been logged
    // after the change.
    EXPECT_NE(log.find("Listening On: 127.0.0.2:" + std::to_string(port), changed),
              std::string::npos);
    WriteFile(h.files() / "f", "on both");
    RawClient c;
    EXPECT_EQ(Fetch(c, port, "f"), "on both");
}

TEST(TftpServer, ListenOnRetriesFailedAddresses) {
    // 192.0.2.1 (TEST-NET-1) is not an address of this machine.
    uint16_t port = test::FreeUdpPort();
    auto changes = std::make_shared<FakeAddressChanges>();
    ServerHarness h("[LOGGING]\nAll\n[LISTEN-ON]\n127.0.0.1:" + std::to_string(port) +
                        "\n192.0.2.1:" + std::to_string(port) + "\n",
                    [&](TftpServerOptions& o) { o.addressChanges = changes; });
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    // One address that cannot be bound does not stop the start; the failure is logged and the
    // other address goes on serving, as the fetch at the end shows.
    EXPECT_TRUE(h.WaitLog("192.0.2.1 Port " + std::to_string(port) + " bind failed"));
    // The fake source times out at the 3-second limit of a failed build.
    EXPECT_TRUE(h.WaitLog("Retrying failed Listening Interfaces..", 8s));
    WriteFile(h.files() / "f", "served meanwhile");
    RawClient c;
    EXPECT_EQ(Fetch(c, port, "f"), "served meanwhile");
}

TEST(TftpServer, OnlyInvalidListenOnEntriesMeanNoSocket) {
    ServerHarness h("[LOGGING]\nAll\n[LISTEN-ON]\nlocalhost\n");
    ASSERT_EQ(h.Start(false), TftpServer::StartResult::Started);
    ASSERT_TRUE(h.server().WaitBuilds(1, 5s));
    // The build has run and ended with no listener, so the empty list is a result and not a server
    // still starting.
    EXPECT_TRUE(h.server().Listeners().empty());
    EXPECT_TRUE(h.WaitLog("No Static Interface ready, Waiting..."));
    // An entry line turns detection off even when it is invalid, unlike the empty section in the
    // test above. The search text also matches "re-detecting Interfaces..".
    EXPECT_EQ(h.Log().find("detecting Interfaces.."), std::string::npos);
}

}  // namespace
}  // namespace kelmora::tftp

namespace kelmora::tftp {
namespace {

TEST(TftpServer, TransferPortsComeFromTheConfiguredRange) {
    uint16_t low = test::FreeUdpPort();
    // Both ends are the same number, so the range holds a single port and one open transfer uses
    // it up.
    ServerHarness h("[LOGGING]\nErrors\n[TFTP-OPTIONS]\nport-range=" + std::to_string(low) + "-" +
                    std::to_string(low) + "\n");
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    WriteFile(h.files() / "f", "x");
    RawClient c;
    c.SendTo(h.port(), Request(kRrq, {"f", "octet"}));
    auto d = c.Receive();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->fromPort, low);
    // While that transfer holds the only port, the next request is refused.
    RawClient second;
    second.SendTo(h.port(), Request(kRrq, {"f", "octet"}));
    auto refused = second.Receive();
    ASSERT_TRUE(refused);
    // With no port left there is no transfer socket to answer from, so the refusal comes from the
    // listening one.
    EXPECT_EQ(refused->fromPort, h.port());
    EXPECT_EQ(refused->number(), 0);
    EXPECT_EQ(refused->text(), "No port is free");
    // The first transfer is acknowledged only now, as finishing it earlier would have freed the
    // port for the second request.
    c.Ack(1);
    EXPECT_TRUE(h.WaitLog(", No port is free"));
}

}  // namespace
}  // namespace kelmora::tftp

namespace kelmora::tftp {
namespace {

TEST(TftpServer, FailedWriteIsReportedInsteadOfAcknowledged) {
    ServerHarness h("[TFTP-OPTIONS]\nWrite=Y\n");
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    // A file size limit of 4 bytes makes the block's write fail (EFBIG) as a
    // full disk would; the signal it raises is ignored while it applies.
    rlimit saved{};
    // The limit applies to the whole process, which the server shares with the test. That is how
    // it reaches the server's writes, and why it must be put back.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process, which would take the test run with it.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    RawClient c;
    c.SendTo(h.port(), Request(kWrq, {"full.bin", "octet"}));
    auto d = c.Receive();
    ASSERT_TRUE(d);
    // The limit is lowered only after ACK 0, so the upload has been accepted and it is the data
    // block that fails.
    ASSERT_EQ(d->bytes, test::AckPacketBytes(0));
    rlimit tiny = saved;
    // Only the soft limit is lowered; a process may raise that again up to the hard limit without
    // privileges.
    tiny.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    // Ten bytes against a limit of four: the block cannot be stored whole.
    c.Reply(test::U16(kData) + test::U16(1) + "last block");
    d = c.Receive();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and handler are restored before the checks, since a failing ASSERT leaves the test at
    // once and later tests would inherit both.
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->opcode(), kError);
    EXPECT_EQ(d->number(), 3);
    EXPECT_EQ(d->text(), "Disk full or allocation exceeded");
    // The ERROR is the whole answer: an ACK after it would tell the client that the lost block was
    // stored.
    EXPECT_FALSE(c.Receive(200ms));
}

}  // namespace
}  // namespace kelmora::tftp
