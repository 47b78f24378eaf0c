// The server in a network namespace of its own: interfaces coming up are
// noticed, and the installed program's rights are tried as a non-root user
// holding exactly the capabilities the install step grants.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "netns.h"
#include "test_util.h"
#include "tftp/tftp_service.h"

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

#ifdef KELMORA_VEYRA_TFTPD
// veyra-tftpd copied to a folder nobody can read, with the given file
// capabilities, run as nobody inside side A with port 69.
struct InstalledServer {
    test::TempDir dir;
    fs::path out = dir.path() / "out.txt";
    pid_t pid = -1;

    bool Run(netns::NetnsPair& net, const std::string& caps) {
        fs::permissions(dir.path(), fs::perms(0755));
        fs::path exe = dir.path() / "veyra-tftpd";
        fs::copy_file(KELMORA_VEYRA_TFTPD, exe);
        fs::create_directories(dir.path() / "files");
        WriteFile(dir.path() / "files" / "fw.bin", "firmware");
        fs::permissions(dir.path() / "files" / "fw.bin", fs::perms(0644));
        std::string setcap = "setcap " + caps + " " + exe.string();
        if (std::system(setcap.c_str()) != 0)
            return false;
        std::string cmd = "exec env KELMORA_HOME=" + dir.str() +
                          " setpriv --reuid=65534 --regid=65534 --clear-groups " + exe.string() +
                          " -d " + (dir.path() / "files").string() + "/ >" + out.string() + " 2>&1";
        pid = net.Spawn(net.nsA(), {"sh", "-c", cmd});
        return pid > 0;
    }
    // Waits for the line that says whether the first build bound an address.
    std::string Output() {
        auto end = std::chrono::steady_clock::now() + 15s;
        std::string text;
        while (std::chrono::steady_clock::now() < end) {
            text = test::ReadFile(out);
            if (text.find("listening") != std::string::npos)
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

TEST(TftpNetns, InstalledRightsServePort69AsAnOrdinaryUser) {
    KELMORA_REQUIRE_ROOT();
    if (std::system("command -v setcap >/dev/null && command -v setpriv >/dev/null") != 0)
        GTEST_SKIP() << "setcap or setpriv missing";
    auto net = MakePair();
    ASSERT_TRUE(net);
    struct Case {
        const char* caps;
        bool serves;
    } cases[] = {
        {"cap_net_bind_service=ep", true},        // as installed now
        {"cap_net_raw,cap_net_admin=ep", false},  // as installed before
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caps);
        InstalledServer s;
        ASSERT_TRUE(s.Run(*net, c.caps));
        std::string text = s.Output();
        auto d = FetchFromPort69(*net);
        if (c.serves) {
            EXPECT_NE(text.find("\nlistening\n"), std::string::npos) << text;
            EXPECT_EQ(text.find("cap_net_bind_service"), std::string::npos) << text;
            ASSERT_TRUE(d);
            EXPECT_EQ(d->bytes.substr(4), "firmware");
        } else {
            EXPECT_NE(text.find("port 69 needs root or cap_net_bind_service"), std::string::npos)
                << text;
            EXPECT_NE(text.find(kNotListeningText), std::string::npos) << text;
            EXPECT_FALSE(d);
        }
        ::kill(s.pid, SIGTERM);
        net->Wait(s.pid);
    }
}
#endif

}  // namespace
}  // namespace kelmora::tftp
