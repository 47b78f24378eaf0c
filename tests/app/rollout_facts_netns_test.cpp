// The rollout facts query against the real program in two network
// namespaces: veyra runs hidden on side A (10.9.0.1) and scans a small
// veyra-devsim ring on side B (10.9.0.2); a sibling on side A asks for the
// facts over the bus, a client on side B fetches a file from the built-in
// TFTP server. The scan's auto stop (4 s here) waits while the sibling asks.
#include "core/rollout_facts.h"
#include "e2e_support.h"
#include "netns.h"
#include "platform/copydata_bus.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using kelmora::netns::NetnsPair;
namespace core = kelmora::core;
namespace platform = kelmora::platform;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kSibling = "rollout-facts-sibling";

// The sibling, on a thread inside side A: its own title for the replies,
// and the facts of the last reply.
class Sibling {
  public:
    bool Listen() {
        server_ = platform::CopyDataServer::Listen(
            kSibling, [this](uint32_t, uint32_t code, const uint8_t* p, size_t n) -> int64_t {
                if (code == core::MSG_ROLLOUT_FACTS_REPLY)
                    last_ = core::DecodeFacts(std::string(reinterpret_cast<const char*>(p), n),
                                              core::SteadySeconds());
                return 0;
            });
        return server_ != nullptr;
    }
    bool Send(uint32_t code, const std::string& payload) {
        return platform::SendCopyData("Kelmora", code,
                                      reinterpret_cast<const uint8_t*>(payload.data()),
                                      payload.size())
                   .status == platform::SendStatus::kOk;
    }
    // One query; the reply has come when the answer does.
    std::optional<core::RolloutFacts> Ask(uint64_t since = 0) {
        last_.reset();
        if (!Send(core::MSG_ROLLOUT_FACTS, core::EncodeFactsQuery({kSibling, {}, since, true})))
            return std::nullopt;
        return last_;
    }

  private:
    std::unique_ptr<platform::CopyDataServer> server_;
    std::optional<core::RolloutFacts> last_;
};

bool Has(const core::RolloutFacts& f, const std::string& mac) {
    return std::any_of(f.devices.begin(), f.devices.end(),
                       [&](const core::RolloutDeviceFacts& d) { return d.mac == mac; });
}

TEST(RolloutFactsNetns, ASiblingFollowsDevicesAndTransfersAndHoldsTheAutoStop) {
    KELMORA_REQUIRE_ROOT();
    kelmora::e2e::RequireDevsimOrSkip(DEVSIM_PATH);
    const fs::path dir =
        fs::temp_directory_path() / ("kelmora-facts-netns-" + std::to_string(::getpid()));
    fs::create_directories(dir / "fw");
    std::string error;
    auto net = NetnsPair::Create({.addressA = "10.9.0.1/24", .addressB = "10.9.0.2/24"}, &error);
    ASSERT_TRUE(net) << error;
    ::setenv("KELMORA_HOME", dir.c_str(), 1);
    std::ofstream(dir / "scanconfig.ini") << "[RINGSTATE]\nordering=1\n"
                                             "[SCANOPTION]\nbadpacket=1\npacketinterval=1\n"
                                             "autostop=1\nstoptime=4\n";
    // The built-in server serves the test's folder; no installed service is touched.
    std::ofstream(dir / "veyra.ini") << "[HOME]\n"
                                     << (dir / "fw").string() << "\n"
                                     << "[SERVICE]\nunit=kelmora-test-absent.service\n";
    kelmora::tftp::test::WriteFile(dir / "fw" / "image.bin", std::string(3000, 'i'));
    std::ofstream(dir / "fleet.ini") << "[device]\nmac=02:4B:4D:20:00:01\nip=10.9.0.101\n"
                                        "ring_role=M\nring_no=1\nring_order=1\nring_port=1\n"
                                        "ring_port_a=B,on,1\nring_port_b=NB,on,2\n"
                                        "[device]\nmac=02:4B:4D:20:00:02\nip=10.9.0.102\n"
                                        "ring_role=S\nring_no=1\nring_order=2\nring_port=1\n"
                                        "ring_port_a=NB,on,1\nring_port_b=NB,on,2\n";
    ASSERT_GT(net->Spawn(net->nsB(), {DEVSIM_PATH, "--interface", net->ifB(), "--fleet",
                                      (dir / "fleet.ini").string()}),
              0);
    ASSERT_GT(net->Spawn(net->nsA(), {VEYRA_PATH, "h"}), 0);

    ASSERT_TRUE(NetnsPair::RunIn(net->nsA(), [&] {
        ASSERT_TRUE(
            kelmora::e2e::WaitFor([] { return platform::CopyDataWindowExists("Kelmora"); }, 15));
        Sibling s;
        ASSERT_TRUE(s.Listen());
        ASSERT_TRUE(s.Send(108, "{" + net->ifA() + "}" + std::string(1, '\0')));
        const auto scanStart = std::chrono::steady_clock::now();
        ASSERT_TRUE(s.Send(111, ""));

        // The ring comes into the facts, with its fields as the devices sent them.
        std::optional<core::RolloutFacts> f;
        ASSERT_TRUE(kelmora::e2e::WaitFor(
            [&] {
                f = s.Ask();
                return f && Has(*f, "02-4B-4D-20-00-01") && Has(*f, "02-4B-4D-20-00-02");
            },
            15));
        EXPECT_TRUE(f->scanning);
        for (const auto& d : f->devices) {
            EXPECT_TRUE(d.InRing()) << d.mac;
            EXPECT_EQ(d.ringNo, 1) << d.mac;
            EXPECT_EQ(d.portABlocking, d.ringRole == 1) << d.mac;
            EXPECT_LE(core::SteadySeconds() - d.heardSec, 3) << d.mac;
        }

        // A device on side B fetches a file; the reply shows it served whole.
        const uint64_t since = f->nextSeq;
        ASSERT_TRUE(NetnsPair::RunIn(net->nsB(), [] {
            kelmora::tftp::test::RawClient c(0x0A090002);
            c.SetServer(0x0A090001);
            c.SendTo(69, kelmora::tftp::test::Request(kelmora::tftp::kRrq, {"image.bin", "octet"}));
            for (uint16_t block = 1;; ++block) {
                auto d = c.Receive();
                ASSERT_TRUE(d && d->opcode() == kelmora::tftp::kData);
                c.Ack(block);
                if (d->bytes.size() < 516)
                    break;
            }
        }));
        bool served = false;
        ASSERT_TRUE(kelmora::e2e::WaitFor(
            [&] {
                f = s.Ask(since);
                for (const auto& t : f ? f->transfers : std::vector<core::RolloutTransfer>{})
                    served |= t.file == "image.bin" && t.client == "10.9.0.2" && t.complete &&
                              t.bytes == 3000;
                return served;
            },
            10));

        // Far past the 4 s auto stop, the scan runs while the sibling asks...
        while (std::chrono::steady_clock::now() - scanStart < 10s) {
            std::this_thread::sleep_for(500ms);
            f = s.Ask(f ? f->nextSeq : 0);
            ASSERT_TRUE(f);
            ASSERT_TRUE(f->scanning);
        }
        // ...and stops once it no longer does.
        std::this_thread::sleep_for(7s);
        f = s.Ask();
        ASSERT_TRUE(f);
        EXPECT_FALSE(f->scanning);
    }));
    net.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
