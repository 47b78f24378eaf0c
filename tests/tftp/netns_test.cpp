// The server in a network namespace of its own: interfaces coming up are
// noticed, windows pass a slow link whose queue or send buffer fills, and
// the installed program's rights are tried as a non-root user holding
// exactly the capabilities the install step grants.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "netns.h"
#include "test_util.h"
#include "tftp/tftp_service.h"
#include "windowed_reader.h"

namespace kelmora::tftp {
namespace {

using namespace std::chrono_literals;
using namespace test;

namespace fs = std::filesystem;

std::unique_ptr<netns::NetnsPair> MakePair() {
    std::string error;
    auto net = netns::NetnsPair::Create({.addressA = "10.9.0.1/24"}, &error);
    EXPECT_TRUE(net) << error;
    return net;
}

bool HasListener(TftpServer& server, const char* address) {
    for (const auto& l : server.Listeners())
        if (l.address == inet_addr(address))
            return true;
    return false;
}

TEST(TftpNetns, InterfaceComingUpIsListenedOn) {
    KELMORA_REQUIRE_ROOT();
    auto net = MakePair();
    ASSERT_TRUE(net);
    // Down, its address stays: detection must skip it, then notice the link.
    ASSERT_TRUE(netns::NetnsPair::Ip(net->nsA(), {"link", "set", net->ifA(), "down"}));
    uint16_t port = test::FreeUdpPort();
    ServerHarness h("[LOGGING]\nAll\n[LISTEN-ON]\n",
                    [&](TftpServerOptions& o) { o.detectedPort = port; });
    ASSERT_TRUE(netns::NetnsPair::RunIn(
        net->nsA(), [&] { ASSERT_EQ(h.Start(), TftpServer::StartResult::Started); }));
    ASSERT_TRUE(h.server().WaitBuilds(1, 10s));
    EXPECT_TRUE(HasListener(h.server(), "127.0.0.1"));
    EXPECT_FALSE(HasListener(h.server(), "10.9.0.1"));

    ASSERT_TRUE(netns::NetnsPair::Ip(net->nsA(), {"link", "set", net->ifA(), "up"}));
    auto end = std::chrono::steady_clock::now() + 10s;
    while (!HasListener(h.server(), "10.9.0.1") && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(HasListener(h.server(), "10.9.0.1"));
    EXPECT_TRUE(h.WaitLog("Listening On: 10.9.0.1:" + std::to_string(port)));
    h.server().Stop();
}

// The server's side of the link sends through a token bucket much slower
// than the server can send, so a window meets a full interface queue
// (blocks refused with ENOBUFS) or, with a long queue and a small send
// buffer, a full socket buffer (EAGAIN). Either way every block must arrive
// without the client waiting for a retransmission deadline.
struct SlowLinkCase {
    const char* name;
    const char* rate;
    const char* queueBytes;
    int blksize;
    int window;
    int sendBuffer;  // bytes; 0: the server's own choice
    int mib;
};
void PrintTo(const SlowLinkCase& k, std::ostream* os) {
    *os << k.name;
}

class TftpSlowLink : public ::testing::TestWithParam<SlowLinkCase> {};

TEST_P(TftpSlowLink, EveryBlockOfEveryWindowArrivesWithoutATimeOut) {
    KELMORA_REQUIRE_ROOT();
    const SlowLinkCase& k = GetParam();
    std::string error;
    auto net =
        netns::NetnsPair::Create({.addressA = "10.9.0.1/24", .addressB = "10.9.0.2/24"}, &error);
    ASSERT_TRUE(net) << error;
    ASSERT_EQ(netns::RunProgram({"tc", "-n", net->nsA(), "qdisc", "add", "dev", net->ifA(), "root",
                                 "tbf", "rate", k.rate, "burst", "16k", "limit", k.queueBytes}),
              0);
    uint16_t port = test::FreeUdpPort();
    ServerHarness h("[LOGGING]\nAll\n[LISTEN-ON]\n10.9.0.1:" + std::to_string(port) + "\n",
                    [&](TftpServerOptions& o) { o.transferSendBuffer = k.sendBuffer; });
    const std::string content = Pattern(size_t(k.mib) * 1024 * 1024 + 77);
    WriteFile(h.files() / "fw.bin", content);
    ASSERT_TRUE(netns::NetnsPair::RunIn(
        net->nsA(), [&] { ASSERT_EQ(h.Start(), TftpServer::StartResult::Started); }));
    ASSERT_TRUE(h.WaitLog("Listening On: 10.9.0.1:" + std::to_string(port)));

    WindowedReader r;
    r.window = static_cast<uint16_t>(k.window);
    r.blksize = static_cast<size_t>(k.blksize);
    // The server's deadline is 10 s: a block dropped as if sent would keep
    // the client waiting far longer than this.
    r.patience = 3s;
    bool ran = false;
    ASSERT_TRUE(netns::NetnsPair::RunIn(net->nsB(), [&] {
        RawClient c(0x0A090002);
        c.SetServer(0x0A090001);
        c.SendTo(port, Request(kRrq, {"fw.bin", "octet", "blksize", std::to_string(k.blksize),
                                      "windowsize", std::to_string(k.window), "timeout", "10"}));
        auto oack = c.Receive();
        ASSERT_TRUE(oack);
        ASSERT_EQ(oack->opcode(), kOack);
        c.Ack(0);
        ran = r.Run(c);
    }));
    EXPECT_TRUE(ran) << "a datagram took longer than " << r.patience.count() << " ms";
    EXPECT_EQ(r.received.size(), content.size());
    EXPECT_TRUE(r.received == content);
    h.server().Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Windows, TftpSlowLink,
    ::testing::Values(SlowLinkCase{"QueueFull", "20mbit", "30000", 1428, 64, 0, 2},
                      SlowLinkCase{"SendBufferFull", "50mbit", "8000000", 1428, 64, 16384, 2},
                      // Blocks larger than the link's MTU cannot be sent as
                      // one segmented run: they go one by one, in fragments.
                      SlowLinkCase{"BlocksLargerThanTheMtu", "200mbit", "8000000", 4000, 8, 0, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Drops `percent` % of the UDP datagrams that arrive in namespace ns, at
// random, as a lossy cable would. (Dropped on the way out, they would fail
// the sender's call instead.)
bool LoseUdp(const std::string& ns, int percent) {
    const std::vector<std::vector<std::string>> rules = {
        {"add", "table", "ip", "loss"},
        {"add", "chain", "ip", "loss", "in", "{ type filter hook input priority 0; }"},
        {"add", "rule", "ip", "loss", "in", "meta", "l4proto", "udp", "numgen", "random", "mod",
         "100", "<", std::to_string(percent), "drop"}};
    for (const auto& rule : rules) {
        std::vector<std::string> argv = {"ip", "netns", "exec", ns, "nft"};
        argv.insert(argv.end(), rule.begin(), rule.end());
        if (netns::RunProgram(argv) != 0)
            return false;
    }
    return true;
}

// A lock-step read over a link that loses 3 % of the datagrams each way. The
// client asks for no timeout, so every block or ACK lost is made good on the
// round trip's timer (200 ms on this link, doubling while the same block is
// lost again) instead of the configured 3 s; the client says its last packet
// again after 1 s of silence, which the server does not answer with a
// resend. The file arrives whole, and no wait between two blocks comes near
// the configured timeout (four losses of one block in a row would).
TEST(TftpNetns, LockStepReadOverALossyLinkResendsOnTheRoundTrip) {
    KELMORA_REQUIRE_ROOT();
    if (netns::RunProgram({"nft", "--version"}) != 0)
        GTEST_SKIP() << "nft (nftables) is missing";
    std::string error;
    auto net =
        netns::NetnsPair::Create({.addressA = "10.9.0.1/24", .addressB = "10.9.0.2/24"}, &error);
    ASSERT_TRUE(net) << error;
    ASSERT_TRUE(LoseUdp(net->nsA(), 3));
    ASSERT_TRUE(LoseUdp(net->nsB(), 3));
    uint16_t port = test::FreeUdpPort();
    ServerHarness h("[LOGGING]\nAll\n[LISTEN-ON]\n10.9.0.1:" + std::to_string(port) + "\n");
    const std::string content = Pattern(256 * 1024 + 11);
    WriteFile(h.files() / "fw.bin", content);
    ASSERT_TRUE(netns::NetnsPair::RunIn(
        net->nsA(), [&] { ASSERT_EQ(h.Start(), TftpServer::StartResult::Started); }));
    ASSERT_TRUE(h.WaitLog("Listening On: 10.9.0.1:" + std::to_string(port)));

    constexpr size_t kBlock = 1428;
    std::string received;
    bool whole = false;
    int recoveries = 0;  // waits between two blocks longer than a round trip
    std::chrono::steady_clock::duration longest{};
    ASSERT_TRUE(netns::NetnsPair::RunIn(net->nsB(), [&] {
        RawClient c(0x0A090002);
        c.SetServer(0x0A090001);
        const std::string rrq =
            Request(kRrq, {"fw.bin", "octet", "blksize", std::to_string(kBlock), "tsize", "0"});
        std::string last = rrq;
        bool connected = false;
        uint16_t expected = 1;
        auto heard = std::chrono::steady_clock::now();
        c.SendTo(port, rrq);
        for (int quiet = 0; quiet < 10 && !whole;) {
            auto d = c.Receive(1s);
            if (!d) {
                ++quiet;
                if (connected)
                    c.Reply(last);
                else
                    c.SendTo(port, last);
                continue;
            }
            quiet = 0;
            connected = true;
            if (d->opcode() == kOack && expected == 1) {
                last = U16(kAck) + U16(0);
            } else if (d->opcode() == kData && d->number() == expected) {
                const auto now = std::chrono::steady_clock::now();
                if (expected > 1) {
                    longest = std::max(longest, now - heard);
                    recoveries += now - heard > 150ms;
                }
                heard = now;
                received.append(d->bytes, 4, std::string::npos);
                last = U16(kAck) + U16(expected);
                whole = d->bytes.size() - 4 < kBlock;
                ++expected;
            } else if (d->opcode() != kData || d->number() != static_cast<uint16_t>(expected - 1)) {
                continue;  // anything else goes unanswered; a block again is re-acknowledged
            }
            c.Reply(last);
        }
    }));
    EXPECT_TRUE(whole) << received.size() << " bytes; " << h.Log();
    EXPECT_TRUE(received == content);
    EXPECT_GT(recoveries, 0) << "nothing was lost";
    EXPECT_LT(std::chrono::duration<double>(longest).count(), 2.9);
    h.server().Stop();
}

#if defined(KELMORA_VEYRA_TFTPD) && defined(KELMORA_VEYRA_SOCKETS)
// True when veyra-tftpd wrote a line of its own other than the start-up
// lines that name its served folders ("veyra-tftpd: alias / is mapped to").
bool SaysMoreThanItsFolders(const std::string& text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("veyra-tftpd: ", 0) == 0 && line.find(" is mapped to ") == std::string::npos)
            return true;
    return false;
}

// veyra-tftpd (no capabilities) and veyra-sockets (root:4242 0750 with its
// capabilities) laid out as installed, run as nobody inside side A; with
// `ambient`, nobody holds cap_net_bind_service as TFTPServer.service grants
// it.
struct InstalledServer {
    static constexpr const char* kGroup = "4242";
    test::TempDir dir;
    fs::path out = dir.path() / "out.txt";
    pid_t pid = -1;

    bool Run(netns::NetnsPair& net, bool member, const std::string& port = "",
             bool ambient = false) {
        fs::permissions(dir.path(), fs::perms(0755));
        fs::create_directories(dir.path() / "bin");
        fs::create_directories(dir.path() / "libexec" / "kelmora");
        fs::path exe = dir.path() / "bin" / "veyra-tftpd";
        fs::path helper = dir.path() / "libexec" / "kelmora" / "veyra-sockets";
        fs::copy_file(KELMORA_VEYRA_TFTPD, exe);
        fs::copy_file(KELMORA_VEYRA_SOCKETS, helper);
        fs::create_directories(dir.path() / "files");
        WriteFile(dir.path() / "files" / "fw.bin", "firmware");
        fs::permissions(dir.path() / "files" / "fw.bin", fs::perms(0644));
        const std::string setup = "chown 0:" + std::string(kGroup) + " " + helper.string() +
                                  " && chmod 0750 " + helper.string() +
                                  " && setcap cap_net_raw,cap_net_admin,cap_net_bind_service=ep " +
                                  helper.string();
        if (std::system(setup.c_str()) != 0)
            return false;
        std::string groups = member ? std::string("--groups=") + kGroup : "--clear-groups";
        if (ambient)
            groups += " --inh-caps=+net_bind_service --ambient-caps=+net_bind_service";
        // A runtime folder of nobody's own keeps its names apart from other tests'.
        const fs::path runtime = dir.path() / "run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms(0700));
        if (::chown(runtime.c_str(), 65534, 65534) != 0)
            return false;
        std::string cmd = "env -i KELMORA_HOME=" + dir.str() +
                          " XDG_RUNTIME_DIR=" + runtime.string() +
                          " setpriv --reuid=65534 --regid=65534 " + groups + " " + exe.string() +
                          (port.empty() ? "" : " -p " + port) + " -d " +
                          (dir.path() / "files").string() + "/ >" + out.string() + " 2>&1";
        pid = net.Spawn(net.nsA(), {"sh", "-c", "exec " + cmd});
        return pid > 0;
    }
    // Waits for the line that says whether the first build bound an address,
    // or for a complaint; the start-up lines naming the served folders are
    // neither.
    std::string Output() {
        auto end = std::chrono::steady_clock::now() + 15s;
        std::string text;
        while (std::chrono::steady_clock::now() < end) {
            text = test::ReadFile(out);
            if (text.find("listening") != std::string::npos || SaysMoreThanItsFolders(text))
                break;
            std::this_thread::sleep_for(50ms);
        }
        return text;
    }
};

std::optional<test::Datagram> FetchFromPort69(netns::NetnsPair& net) {
    std::optional<test::Datagram> d;
    netns::NetnsPair::RunIn(net.nsA(), [&] {
        RawClient c;
        c.SendTo(69, Request(kRrq, {"fw.bin", "octet"}));
        d = c.Receive(3s);
        if (d)
            c.Ack(1);
    });
    return d;
}

TEST(TftpNetns, Port69ComesFromTheHelperForGroupMembersOrTheRightToBind) {
    KELMORA_REQUIRE_ROOT();
    if (std::system("command -v setcap >/dev/null && command -v setpriv >/dev/null") != 0)
        GTEST_SKIP() << "setcap or setpriv missing";
    auto net = MakePair();
    ASSERT_TRUE(net);
    struct Case {
        bool member;
        const char* port;
        const char* says;  // on standard error; "" when it serves
        bool ambient = false;
    } cases[] = {
        {true, "", ""},
        {false, "", "sudo usermod -aG kelmora "},
        {true, "53", "only port 69 is offered"},
        // The system unit's user: not in the group, binds port 69 itself.
        {false, "", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.member ? "member" : "outsider") + " port " + c.port +
                     (c.ambient ? " ambient" : ""));
        InstalledServer s;
        ASSERT_TRUE(s.Run(*net, c.member, c.port, c.ambient));
        std::string text = s.Output();
        if (*c.says == 0) {
            EXPECT_NE(text.find("\nlistening\n"), std::string::npos) << text;
            auto d = FetchFromPort69(*net);
            ASSERT_TRUE(d);
            EXPECT_EQ(d->bytes.substr(4), "firmware");
            ::kill(s.pid, SIGTERM);
            net->Wait(s.pid);
        } else {
            EXPECT_NE(text.find(c.says), std::string::npos) << text;
            EXPECT_NE(net->Wait(s.pid), 0);
            EXPECT_FALSE(FetchFromPort69(*net));
        }
    }
}
#endif

}  // namespace
}  // namespace kelmora::tftp
