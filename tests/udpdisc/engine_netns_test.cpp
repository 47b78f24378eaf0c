// The UDP discovery engine against veyra-devsim's specific-type devices across
// a veth pair: the engine on side A (its receiver binds 0.0.0.0:62631 and its
// probes go to 255.255.255.255 inside that namespace only), the fleet on side
// B. Needs root; without it every test exits 77, which CTest reports as skipped.
#include "control_socket.h"
#include "fleet_file.h"
#include "udp_device.h"

#include "devlink/capture_session.h"
#include "devlink/device_map.h"
#include "devlink/scan_engine.h"
#include "netns.h"
#include "udpdisc/specific_engine.h"
#include "wait_for.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace kelmora::udpdisc {
namespace {

namespace dl = kelmora::devlink;
namespace ds = kelmora::devsim;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kelmora::netns::NetnsPair;
using kelmora::netns::WaitFor;

// Two good devices, one link-layer device (never answers UDP) and one device
// per malformed answer mode.
constexpr const char* kFleet = R"(
[defaults]
type = udp
mask = 255.255.255.0
gateway = 192.168.50.1
[device]
mac = 02:55:44:00:00:01
ip = 192.168.50.11
model = Tarvex-PX20
version = 4.2.1
[device]
mac = 02:55:44:00:00:02
ip = 192.168.50.12
model = OEM-Switch-16CHR
version = 1.0
credential = s3cret
[device]
mac = 02:55:44:00:00:03
type = link
ip = 192.168.50.13
[device]
mac = 02:55:44:00:00:04
udp_malformed = bad-signature
[device]
mac = 02:55:44:00:00:05
udp_malformed = opcode-30
[device]
mac = 02:55:44:00:00:06
ip = 192.168.50.16
udp_malformed = short:22
[device]
mac = 02:55:44:00:00:07
ip = 192.168.50.17
model = Tarvex-Foreign
udp_malformed = opcode-70-bad-signature
)";

class UdpEngineAgainstDevsim : public ::testing::Test {
  protected:
    void SetUp() override {
        KELMORA_REQUIRE_ROOT();
        dir_ = fs::temp_directory_path() / ("kelmora-udp-test-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::string error;
        net_ = NetnsPair::Create({.addressA = "10.9.0.1/24", .addressB = "10.9.0.2/24"}, &error);
        ASSERT_TRUE(net_) << error;
        // No default route (an isolated commissioning network): the requests
        // leave by the adapter chosen for the scan.
        {
            std::lock_guard lock(dl::g_csScan);
            dl::g_pAdapter = net_->ifA();
        }
        dl::SetMessageBoxSink([this](std::string_view t) {
            std::lock_guard lock(mutex_);
            boxes_.emplace_back(t);
        });
        SetSpecificConsoleSink([this](std::string_view t) {
            std::lock_guard lock(mutex_);
            console_.emplace_back(t);
        });
        SetSpecificCredential(kDefaultCredential);
        ASSERT_TRUE(ds::ParseFleetText(kFleet, &fleet_, &error)) << error;
        std::lock_guard lock(dl::g_csScan);
        dl::CreateDeviceMap()->Clear();
    }

    void TearDown() override {
        if (net_)
            SpecificStop();
        {
            std::lock_guard lock(dl::g_csScan);
            dl::g_pAdapter.clear();
        }
        dl::SetMessageBoxSink({});
        SetSpecificConsoleSink({});
        net_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void StartSim() {
        const fs::path fleetFile = dir_ / "fleet.ini";
        std::ofstream(fleetFile) << kFleet;
        events_ = dir_ / "events.jsonl";
        ASSERT_GT(net_->Spawn(net_->nsB(),
                              {VEYRA_DEVSIM_PATH, "-i", net_->ifB(), "--fleet", fleetFile.string(),
                               "--events-json", events_.string(), "--duration", "300"}),
                  0);
        ASSERT_TRUE(
            WaitFor([&] { return Events().find("\"started\"") != std::string::npos; }, 10s));
    }

    // The window's part of a scan start: receive side, receiver, send side.
    // Returns the three results.
    std::array<int, 3> StartEngine() {
        std::array<int, 3> rc{-99, -99, -99};
        probe_.fill(0);
        NetnsPair::RunIn(net_->nsA(), [&] {
            rc[0] = SpecificInit(kSpecificRecvMode, nullptr, nullptr);
            if (rc[0] == 0)
                rc[1] = SpecificStartReceiver();
            if (rc[1] == 0)
                rc[2] = SpecificInit(kSpecificSendMode, &destination_, probe_.data());
        });
        return rc;
    }

    int Probe() { return SpecificSendProbe(destination_, probe_.data()); }

    static std::optional<dl::SharedMeomory_t> Record(const char* key) {
        std::lock_guard lock(dl::g_csScan);
        return dl::CreateDeviceMap()->Find(key);
    }

    static size_t MapCount() {
        std::lock_guard lock(dl::g_csScan);
        return dl::CreateDeviceMap()->Count();
    }

    std::string Events() const {
        std::ifstream in(events_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::vector<std::string> Boxes() {
        std::lock_guard lock(mutex_);
        return boxes_;
    }

    // The record the engine must store for fleet device `index`, as its
    // answer bytes say (lastSeen taken from `actual`).
    dl::SharedMeomory_t Expected(size_t index, const dl::SharedMeomory_t& actual) const {
        const auto answer = ds::BuildSpecificAnswer(fleet_[index]);
        return BuildSpecificRecord(answer.data(), answer.size(), actual.lastSeen);
    }

    fs::path dir_, events_;
    std::unique_ptr<NetnsPair> net_;
    std::vector<ds::SimDevice> fleet_;
    std::array<uint8_t, kProbeBufferSize> probe_{};
    sockaddr_in destination_{};
    std::mutex mutex_;
    std::vector<std::string> boxes_, console_;
};

TEST_F(UdpEngineAgainstDevsim, ProbeFindsSpecificDevicesWithTheirExactRecords) {
    StartSim();
    ASSERT_EQ(StartEngine(), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(ntohl(destination_.sin_addr.s_addr), 0xFFFFFFFFu);
    EXPECT_EQ(ntohs(destination_.sin_port), kRequestPort);
    ASSERT_EQ(Probe(), 0);

    // Accepted: the two good devices, the short answer and opcode 0x70.
    const std::vector<std::pair<const char*, size_t>> accepted = {{"02-55-44-00-00-01", 0},
                                                                  {"02-55-44-00-00-02", 1},
                                                                  {"02-55-44-00-00-06", 5},
                                                                  {"02-55-44-00-00-07", 6}};
    ASSERT_TRUE(WaitFor([&] { return MapCount() >= accepted.size(); }, 5s)) << MapCount();
    std::this_thread::sleep_for(300ms);  // anything wrongly accepted has arrived by now
    EXPECT_EQ(MapCount(), accepted.size());
    for (const auto& [key, index] : accepted) {
        SCOPED_TRACE(key);
        auto r = Record(key);
        ASSERT_TRUE(r);
        const auto expected = Expected(index, *r);
        EXPECT_EQ(std::memcmp(&*r, &expected, sizeof expected), 0);
        const int32_t deviceType = r->deviceType;  // packed: read it into an aligned copy
        EXPECT_EQ(deviceType, 1);
    }
    // The short answer (22 bytes) carries half an address and no texts.
    auto shortOne = Record("02-55-44-00-00-06");
    ASSERT_TRUE(shortOne);
    const uint8_t halfAddress[4] = {192, 168, 0, 0};
    EXPECT_EQ(std::memcmp(shortOne->info + dl::kOffIpAddr, halfAddress, 4), 0);
    EXPECT_EQ(shortOne->info[dl::kOffModel], 0);
    // The probe was one request for every device; the link-layer device did not answer.
    EXPECT_NE(Events().find("\"kind\":\"probe\""), std::string::npos);
    EXPECT_FALSE(Record("02-55-44-00-00-03"));
}

TEST_F(UdpEngineAgainstDevsim, SetRequestReaddressesOnlyWithTheDeviceCredential) {
    StartSim();
    ASSERT_EQ(StartEngine(), (std::array<int, 3>{0, 0, 0}));
    auto params = [](uint8_t last, uint32_t ip) {
        SpecificSetParams p{};
        const uint8_t mac[6] = {0x02, 0x55, 0x44, 0x00, 0x00, last};
        std::memcpy(p.mac, mac, 6);
        p.ip = ip;
        p.mask = 0xFFFF0000;
        p.gateway = 0x0A000001;
        std::memcpy(p.model, "Tarvex-PX20", 11);
        return p;
    };
    // Device 1 keeps the default credential, device 2 has its own.
    SpecificSendSet(params(1, 0x0A000063));  // 10.0.0.99
    SpecificSendSet(params(2, 0x0A000064));  // wrong credential for this one
    ASSERT_TRUE(WaitFor([&] { return Events().find("udp_set_refused") != std::string::npos; }, 5s));
    EXPECT_NE(Events().find(R"("event":"udp_ip_set")"), std::string::npos);
    EXPECT_EQ(Events().find("s3cret"), std::string::npos);
    EXPECT_EQ(Events().find("tarsk"), std::string::npos);

    SetSpecificCredential("s3cret");
    SpecificSendSet(params(2, 0x0A000065));  // 10.0.0.101, now accepted

    ASSERT_TRUE(WaitFor(
        [&] {
            const std::string e = Events();
            size_t n = 0;
            for (size_t at = 0; (at = e.find("udp_ip_set", at)) != std::string::npos; ++at)
                ++n;
            return n == 2;
        },
        5s));
    ASSERT_EQ(Probe(), 0);
    auto address = [&](const char* key) -> std::string {
        auto r = Record(key);
        if (!r)
            return "";
        char text[16];
        inet_ntop(AF_INET, r->info + dl::kOffIpAddr, text, sizeof text);
        return text;
    };
    ASSERT_TRUE(WaitFor([&] { return address("02-55-44-00-00-02") == "10.0.0.101"; }, 5s))
        << address("02-55-44-00-00-02");
    EXPECT_EQ(address("02-55-44-00-00-01"), "10.0.0.99");
    auto r = Record("02-55-44-00-00-01");
    ASSERT_TRUE(r);
    const uint8_t mask[4] = {255, 255, 0, 0}, gateway[4] = {10, 0, 0, 1};
    EXPECT_EQ(std::memcmp(r->info + dl::kOffNetMask, mask, 4), 0);
    EXPECT_EQ(std::memcmp(r->info + dl::kOffGateway, gateway, 4), 0);
}

TEST_F(UdpEngineAgainstDevsim, StopEndsReceiverClosesSocketsAndKeepsRecords) {
    StartSim();
    ASSERT_EQ(StartEngine(), (std::array<int, 3>{0, 0, 0}));
    ASSERT_EQ(Probe(), 0);
    ASSERT_TRUE(WaitFor([&] { return MapCount() >= 4; }, 5s));
    EXPECT_TRUE(SpecificReceiverRunning());
    std::this_thread::sleep_for(50ms);  // the receiver waits for a datagram now
    EXPECT_EQ(SpecificStop(), 0);
    EXPECT_FALSE(SpecificReceiverRunning());
    EXPECT_FALSE(SpecificReceiverExists());
    EXPECT_FALSE(SpecificSendSocketOpen());
    EXPECT_FALSE(SpecificRecvSocketOpen());
    EXPECT_EQ(g_bSpecificStop.load(), 0);
    EXPECT_EQ(MapCount(), 4u);
    // After the stop a probe has no socket; the engine starts again cleanly.
    EXPECT_EQ(Probe(), -1);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].rfind("sendto(): ", 0), 0u) << Boxes()[0];
    ASSERT_EQ(StartEngine(), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(Probe(), 0);
}

TEST_F(UdpEngineAgainstDevsim, PortTakenOrSecondStartShowsBindErrorAndKeepsTheRunningEngine) {
    // Another program holds port 62631: no receiver, the socket stays open.
    int holder = -1;
    NetnsPair::RunIn(net_->nsA(), [&] {
        holder = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kAnswerPort);
        ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    });
    EXPECT_EQ(StartEngine(), (std::array<int, 3>{-1, -99, -99}));
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Bind Error: Address already in use", "bind"}));
    EXPECT_FALSE(SpecificReceiverExists());
    EXPECT_TRUE(SpecificRecvSocketOpen());
    // Once the port is free, the next start binds the same socket.
    close(holder);
    boxes_.clear();
    ASSERT_EQ(StartEngine(), (std::array<int, 3>{0, 0, 0}));
    EXPECT_TRUE(SpecificReceiverRunning());
    // A second start while the engine runs: the bind fails, nothing else changes.
    EXPECT_EQ(StartEngine(), (std::array<int, 3>{-1, -99, -99}));
    EXPECT_EQ(Boxes().size(), 2u);
    EXPECT_TRUE(SpecificReceiverRunning());
    EXPECT_TRUE(SpecificSendSocketOpen());
}

TEST_F(UdpEngineAgainstDevsim, SetRequestWithoutSendSocketIsAConsoleLineOnly) {
    SpecificSetParams p{};
    SpecificSendSet(p);
    EXPECT_TRUE(Boxes().empty());
    ASSERT_EQ(console_.size(), 1u);
    EXPECT_EQ(console_[0], "[sendto()] Bad file descriptor");
}

}  // namespace
}  // namespace kelmora::udpdisc
