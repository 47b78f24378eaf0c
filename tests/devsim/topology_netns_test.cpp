// The simulated plant across a veth pair: ring breaks as the scan engine sees
// them, the arc between two breaks falling silent, and each device fetching
// firmware from its own address. Needs root; skipped (77) otherwise.
#include "devsim_fixture.h"

#include "devlink/device_frames.h"
#include "platform/ipv4_interfaces.h"
#include "tftp/tftp_packet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

namespace kelmora::devsim {
namespace {

namespace dl = kelmora::devlink;
using namespace std::chrono_literals;
using kelmora::netns::NetnsPair;
using kelmora::netns::WaitFor;
using test_support::EngineAgainstDevsim;

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class PlantAgainstDevsim : public EngineAgainstDevsim {
  protected:
    kelmora::netns::NetnsOptions NetOptions() const override {
        return {.addressA = "10.9.0.1/24", .addressB = "10.9.0.2/24"};
    }

    // Ring `ring`'s member at `order` in the example fleet.
    Mac Member(int ring, int order) const {
        for (const SimDevice& d : fleet_) {
            if (d.ringRole != 0 && d.ringNo == ring - 1 && d.ringOrder == order)
                return d.mac;
        }
        ADD_FAILURE() << "no member " << order << " in ring " << ring;
        return {};
    }

    // Ring port A and B bytes (spare, B flag, link, port-1) of the stored answer.
    std::array<uint8_t, 8> Ports(const Mac& mac) const {
        std::array<uint8_t, 8> bytes{};
        if (auto r = Record(mac))
            std::memcpy(bytes.data(), r->info + 96, 8);
        return bytes;
    }

    // Probes until `holds` is true of the stored answers.
    bool ProbeUntil(const std::function<bool()>& holds) {
        return WaitFor(
            [&] {
                dl::SendProbe();
                std::this_thread::sleep_for(100ms);
                return holds();
            },
            5s);
    }

    // The MACs that answer a few probes into an empty map.
    std::set<std::string> Answering() {
        {
            std::lock_guard lock(dl::g_csScan);
            dl::CreateDeviceMap()->Clear();
        }
        for (int i = 0; i < 4; ++i) {
            dl::SendProbe();
            std::this_thread::sleep_for(150ms);
        }
        std::set<std::string> macs;
        for (const SimDevice& d : fleet_) {
            if (Record(d.mac))
                macs.insert(FormatMac(d.mac));
        }
        return macs;
    }

    std::set<std::string> AllBut(std::initializer_list<Mac> gone) const {
        std::set<std::string> macs;
        for (const SimDevice& d : fleet_)
            macs.insert(FormatMac(d.mac));
        for (const Mac& m : gone)
            macs.erase(FormatMac(m));
        return macs;
    }
};

TEST_F(PlantAgainstDevsim, BreaksOpenTheRingAndTheArcBetweenTwoFallsSilent) {
    StartSim(ReadText(KELMORA_DEVSIM_EXAMPLES "/two-rings-fleet.ini"));
    StartScan(0);
    ASSERT_TRUE(ProbeUntilCount(fleet_.size(), 5s)) << MapCount();
    const Mac m1 = Member(1, 1), m2 = Member(1, 2), m3 = Member(1, 3), m4 = Member(1, 4);

    // Closed: the master blocks its port A, every link is on; port numbers as in the file.
    EXPECT_EQ(Ports(m1), (std::array<uint8_t, 8>{0, 1, 1, 6, 0, 0, 1, 7}));
    EXPECT_EQ(Ports(m3), (std::array<uint8_t, 8>{0, 0, 1, 6, 0, 0, 1, 7}));

    // One break: m2's neighbours see their links down, the master stops blocking.
    ASSERT_EQ(Control("silence " + FormatMac(m2)), "ok 1");
    EXPECT_TRUE(ProbeUntil([&] {
        return Ports(m1) == std::array<uint8_t, 8>{0, 0, 1, 6, 0, 0, 0, 7} &&
               Ports(m3) == std::array<uint8_t, 8>{0, 0, 0, 6, 0, 0, 1, 7};
    })) << "m1 B link "
        << int(Ports(m1)[6]) << ", m3 A link " << int(Ports(m3)[2]);
    EXPECT_EQ(Answering(), AllBut({m2}));

    // A second break cuts m3 off: it answers nothing.
    ASSERT_EQ(Control("silence " + FormatMac(m4)), "ok 1");
    EXPECT_EQ(Answering(), AllBut({m2, m3, m4}));
    auto cuts = Events("cut_off");
    ASSERT_EQ(cuts.size(), 1u) << EventsText();
    EXPECT_EQ(cuts[0]["devices"],
              nlohmann::json::parse(R"([{"mac":")" + FormatMac(m3) + R"(","doing":"idle"}])"));
    auto rings = Events("ring");
    ASSERT_EQ(rings.size(), 2u) << EventsText();
    EXPECT_EQ(rings[1]["ring"], 1);
    EXPECT_EQ(rings[1]["closed"], false);
    EXPECT_EQ(rings[1]["out"], nlohmann::json::array({FormatMac(m2), FormatMac(m4)}));
    EXPECT_EQ(Control("show " + FormatMac(m3)), "ok " + FormatMac(m3) + "=10.9.0.13,cut-off");

    // Both back: m3 reconnected, the ring closed again.
    ASSERT_EQ(Control("wake " + FormatMac(m2)), "ok 1");
    ASSERT_EQ(Control("wake " + FormatMac(m4)), "ok 1");
    EXPECT_TRUE(ProbeUntil([&] { return Ports(m1)[1] == 1; }));
    EXPECT_EQ(Answering(), AllBut({}));
    ASSERT_EQ(Events("reconnected").size(), 1u);
    EXPECT_EQ(Events("ring").back()["closed"], true);
}

// A TFTP server in side A on port 69 that answers every read request with a
// one-block file and notes the client's address.
class TinyTftpServer {
  public:
    explicit TinyTftpServer(const std::string& ns) {
        thread_ = std::thread([this, ns] { NetnsPair::RunIn(ns, [this] { Serve(); }); });
        WaitFor([&] { return ready_.load(); }, 5s);
    }
    ~TinyTftpServer() {
        stop_ = true;
        thread_.join();
    }
    bool Ready() const { return ready_; }
    std::multiset<std::string> Clients() {
        std::lock_guard lock(mutex_);
        return clients_;
    }

  private:
    void Serve() {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(69);
        inet_pton(AF_INET, "10.9.0.1", &local.sin_addr);
        ready_ = bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        while (ready_ && !stop_) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) != 1)
                continue;
            char buffer[1024];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            if (recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                         &length) < 2 ||
                buffer[1] != tftp::kRrq)
                continue;
            char text[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            {
                std::lock_guard lock(mutex_);
                clients_.insert(text);
            }
            // Options are not granted: the data comes at once, from a port
            // of the transfer's own, and the ACK is not awaited.
            const int transfer = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const char data[] = {0, char(tftp::kData), 0, 1, 'k', 'm'};
            sendto(transfer, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), length);
            close(transfer);
        }
        close(fd);
    }

    std::thread thread_;
    std::atomic<bool> ready_{false}, stop_{false};
    std::mutex mutex_;
    std::multiset<std::string> clients_;
};

std::set<std::string> AddressesOf(const std::string& ns, const std::string& interface) {
    std::set<std::string> out;
    NetnsPair::RunIn(ns, [&] {
        for (const auto& a : platform::ListIpv4InterfaceAddresses()) {
            char text[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &a.address, text, sizeof text);
            if (a.name == interface)
                out.insert(text);
        }
    });
    return out;
}

TEST_F(PlantAgainstDevsim, EachDeviceFetchesFromItsOwnAddress) {
    const std::string fleet =
        "[defaults]\nfw_write_ms = 0\nfw_reboot_ms = 0\n"
        "[device]\nmac = 02:00:00:00:00:01\nip = 10.9.0.101\n"
        "[device]\nmac = 02:00:00:00:00:02\nip = 192.168.7.7\n"  // outside side B's subnet
        "[device]\nmac = 02:00:00:00:00:03\nip = 10.9.0.102\n";
    const struct {
        std::vector<std::string> options;
        std::vector<std::string> from;  // per device, as fw_file tells it
        std::multiset<std::string> clients;
    } cases[] = {
        {{}, {"10.9.0.101", "interface", "10.9.0.102"}, {"10.9.0.101", "10.9.0.2", "10.9.0.102"}},
        {{"--shared-address"},
         {"interface", "interface", "interface"},
         {"10.9.0.2", "10.9.0.2", "10.9.0.2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        fleet_.clear();
        std::filesystem::remove(dir_ / "events.jsonl");
        TinyTftpServer server(net_->nsA());
        ASSERT_TRUE(server.Ready());
        StartSim(fleet, c.options);
        StartScan(0);
        std::vector<dl::MacBytes> targets;
        for (const SimDevice& d : fleet_)
            targets.push_back(d.mac);
        const auto job = dl::BuildFirmwareUpdateRequest(5, PcMac().data(), dl::NextTransactionId(),
                                                        0x0A090001, targets, {{1, "image.bin"}});
        ASSERT_EQ(dl::SendOnCapture(job.data(), job.size()), 0);
        ASSERT_TRUE(WaitFor([&] { return Events("fw_file").size() == 3; }, 10s)) << EventsText();
        std::map<std::string, std::string> from;
        for (const auto& e : Events("fw_file")) {
            EXPECT_TRUE(e["ok"]) << e.dump();  // the server's answer found its way back
            from[e["mac"]] = e["from"];
        }
        for (size_t i = 0; i < fleet_.size(); ++i)
            EXPECT_EQ(from[FormatMac(fleet_[i].mac)], c.from[i]) << i;
        EXPECT_EQ(server.Clients(), c.clients);

        // The added addresses go with the simulator; the interface's own stays.
        const auto during = AddressesOf(net_->nsB(), net_->ifB());
        EXPECT_EQ(during.count("10.9.0.101"), c.options.empty() ? 1u : 0u);
        StopScan();
        EXPECT_EQ(StopSim(), 0);
        EXPECT_EQ(AddressesOf(net_->nsB(), net_->ifB()), (std::set<std::string>{"10.9.0.2"}));
    }
}

}  // namespace
}  // namespace kelmora::devsim
