// The scan engine against veyra-devsim across a veth pair: the engine on side
// A, the simulated fleet on side B. Needs root (network namespaces); without
// it every test exits 77, which CTest reports as skipped.
#include "devsim_fixture.h"

#include "devlink/capture_session.h"
#include "devlink/device_frames.h"
#include "devlink/device_map.h"
#include "devlink/list_rows.h"
#include "devlink/scan_engine.h"
#include "netns.h"
#include "wait_for.h"

#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace kelmora::devsim {
namespace {

namespace dl = kelmora::devlink;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kelmora::netns::NetnsPair;
using kelmora::netns::WaitFor;
using test_support::EngineAgainstDevsim;

const char* kThreeDevices =
    "[defaults]\n"
    "model = KM-R8\n"
    "version = 3.1.4\n"
    "[device]\n"
    "mac = 02:4B:4D:00:00:01\n"
    "ip = 192.168.0.11\n"
    "gateway = 192.168.0.1\n"
    "location = Hall 2 cabinet 4\n"
    "ring_role = M\n"
    "ring_port_a = B,on,7\n"
    "ring_port_b = NB,off,8\n"
    "ring_port = 7\n"
    "ring_order = 1\n"
    "ring_no = 3\n"
    "[device]\n"
    "mac = 02:4B:4D:00:00:02\n"
    "ip = 192.168.0.12\n"
    "model = KM-R16-EXTENDED-NAME\n"
    "ring_role = S\n"
    "[device]\n"
    "mac = 02:4B:4D:00:00:03\n"
    "ip = 192.168.0.13\n"
    "location = a location text that is longer than thirty-one characters\n";

TEST_F(EngineAgainstDevsim, DiscoversTheFleetWithTheExactRecordBytes) {
    StartSim(kThreeDevices);
    StartScan(0);
    ASSERT_TRUE(ProbeUntilCount(3, 5s)) << MapCount();
    for (const SimDevice& d : fleet_) {
        auto record = Record(d.mac);
        ASSERT_TRUE(record) << FormatMac(d.mac);
        const Frame expected = BuildDeviceInfoFrame(d, dl::SCAN_REP, PcMac());
        EXPECT_EQ(0, std::memcmp(record->frameHead, expected.data(), 14)) << FormatMac(d.mac);
        EXPECT_EQ(0, std::memcmp(record->info, expected.data() + 14, 156)) << FormatMac(d.mac);
        const int32_t deviceType = record->deviceType;  // packed field: copy first
        EXPECT_EQ(deviceType, dl::kDeviceTypeLink);
    }
    EXPECT_EQ(dl::ModelText(Record(fleet_[1].mac)->info), "KM-R16-EXTENDED");
}

// The request the engine broadcasts follows the mode and scanconfig.ini, and
// each device answers with the matching answer command, which is stored.
TEST_F(EngineAgainstDevsim, EveryScanVariantIsAnsweredAndStored) {
    StartSim(kThreeDevices);
    const struct {
        int mode;
        const char* scanconfig;
        uint32_t answer;
    } cases[] = {
        {0, "", dl::SCAN_REP},
        {0, "[SCANOPTION]\nbadpacket=1\n", dl::SCAN_BADPKT_REP},
        {0, "[RINGSTATE]\nordering=1\n[SCANOPTION]\nbadpacket=1\n", dl::SCAN_ORDER_REP},
        {1, "", dl::MANAGER_UPDATE_FW_BK_REP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        {
            std::lock_guard lock(dl::g_csScan);
            dl::CreateDeviceMap()->Clear();
        }
        StartScan(c.mode, c.scanconfig);
        ASSERT_TRUE(ProbeUntilCount(3, 5s));
        for (const SimDevice& d : fleet_) {
            EXPECT_EQ(dl::ReadBe32(Record(d.mac)->info + 12), c.answer) << FormatMac(d.mac);
        }
        StopScan();
    }
}

TEST_F(EngineAgainstDevsim, IpSetChangesTheAddressInTheNextAnswer) {
    StartSim(kThreeDevices);
    StartScan(0);
    ASSERT_TRUE(ProbeUntilCount(3, 5s));
    const Mac target = fleet_[1].mac;
    uint8_t request[dl::kIpSetFrameSize];
    dl::BuildIpSetRequest(request, target.data(), PcMac().data(), 0x0A140005, 0xFFFF0000,
                          0x0A140001);
    ASSERT_EQ(dl::SendOnCapture(request, sizeof request), 0);
    ASSERT_TRUE(WaitFor([&] { return EventsText().find("\"ip_set\"") != std::string::npos; }, 5s));

    const uint8_t expected[12] = {10, 20, 0, 5, 255, 255, 0, 0, 10, 20, 0, 1};
    ASSERT_TRUE(WaitFor(
        [&] {
            dl::SendProbe();
            std::this_thread::sleep_for(100ms);
            return std::memcmp(Record(target)->info + 48, expected, 12) == 0;
        },
        5s));
    // The IP_SET_REP did not add a device, and the others kept their addresses.
    EXPECT_EQ(MapCount(), 3u);
    const uint8_t other[4] = {192, 168, 0, 13};
    EXPECT_EQ(0, std::memcmp(Record(fleet_[2].mac)->info + 48, other, 4));
}

// A device silenced mid-scan ages as the refresh rule says: late once its age
// passes the warning time, removed once it passes the delete time; the others,
// probed four times a second, are never removed (a loaded machine may delay an
// answer past the warning time, so lateness alone is not held against them).
// Woken again, the silenced device returns as a new record.
TEST_F(EngineAgainstDevsim, SilencedDeviceAgesOutAndComesBack) {
    StartSim(kThreeDevices);
    StartScan(0);
    ASSERT_TRUE(ProbeUntilCount(3, 5s));
    const Mac quiet = fleet_[0].mac;
    ASSERT_EQ(Control("silence " + FormatMac(quiet)), "ok 1");

    constexpr uint32_t kWarning = 2, kDelete = 4;
    std::map<std::string, std::vector<dl::AgeAction>> seen;
    bool removed = false;
    for (int tick = 0; tick < 10 && !removed; ++tick) {
        for (int probe = 0; probe < 4; ++probe) {
            dl::SendProbe();
            std::this_thread::sleep_for(250ms);
        }
        dl::DeviceSnapshot snapshot;
        dl::CreateDeviceMap()->Snapshot(&snapshot);
        for (const auto& [key, record] : dl::DeviceSnapshot(snapshot)) {
            auto action = dl::AgeDecision(record.ageSec, kWarning, kDelete);
            seen[key].push_back(action);
            if (action == dl::AgeAction::LateAndRemove || action == dl::AgeAction::Remove) {
                dl::CreateDeviceMap()->RemoveDevice(&snapshot, key);
                removed = key == FormatMac(quiet);
            }
        }
    }
    ASSERT_TRUE(removed);
    EXPECT_FALSE(Record(quiet));
    const auto& quietSeen = seen[FormatMac(quiet)];
    EXPECT_NE(std::find(quietSeen.begin(), quietSeen.end(), dl::AgeAction::Late), quietSeen.end());
    EXPECT_EQ(quietSeen.back(), dl::AgeAction::LateAndRemove);
    for (size_t i = 1; i < fleet_.size(); ++i) {
        for (auto action : seen[FormatMac(fleet_[i].mac)]) {
            EXPECT_NE(action, dl::AgeAction::LateAndRemove) << FormatMac(fleet_[i].mac);
            EXPECT_NE(action, dl::AgeAction::Remove) << FormatMac(fleet_[i].mac);
        }
        EXPECT_TRUE(Record(fleet_[i].mac)) << FormatMac(fleet_[i].mac);
    }

    ASSERT_EQ(Control("wake " + FormatMac(quiet)), "ok 1");
    ASSERT_TRUE(ProbeUntilCount(3, 5s));
    const int32_t age = Record(quiet)->ageSec;  // packed field: copy first
    EXPECT_EQ(age, 0);
}

TEST_F(EngineAgainstDevsim, MalformedAnswersNeverReachTheMap) {
    StartSim(
        "[device]\nmac = 02:00:00:00:00:01\nip = 10.0.0.1\n"
        "[device]\nmac = 02:00:00:00:00:02\nmalformed = bad-magic\n"
        "[device]\nmac = 02:00:00:00:00:03\nmalformed = length-157\n"
        "[device]\nmac = 02:00:00:00:00:04\nmalformed = command-4\n"
        "[device]\nmac = 02:00:00:00:00:05\nmalformed = short:20\n"
        "[device]\nmac = 02:00:00:00:00:06\nmalformed = short:30\n");
    StartScan(0);
    // Four rounds, so every malformed answer has arrived several times.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(dl::SendProbe(), 0);
        std::this_thread::sleep_for(250ms);
    }
    EXPECT_EQ(MapCount(), 2u);
    EXPECT_TRUE(Record(fleet_[0].mac));
    for (size_t i = 1; i <= 4; ++i)
        EXPECT_FALSE(Record(fleet_[i].mac)) << i;

    // The 30-byte frame carries a valid header with command 2: it is a device
    // answer, and everything past its end reads as zero.
    auto cut = Record(fleet_[5].mac);
    ASSERT_TRUE(cut);
    EXPECT_EQ(dl::ReadBe32(cut->info), dl::kMagic);
    EXPECT_EQ(dl::ReadBe32(cut->info + 12), dl::SCAN_REP);
    const std::vector<uint8_t> zeros(156 - 16, 0);
    EXPECT_EQ(0, std::memcmp(cut->info + 16, zeros.data(), zeros.size()));
}

// The capture filter: an answer sent with the PC adapter's own MAC as source,
// and a valid answer carried under another EtherType, never reach the map.
TEST_F(EngineAgainstDevsim, OwnAndForeignFramesNeverReachTheMap) {
    const std::string pcMac = FormatMac(PcMac());
    StartSim("[device]\nmac = 02:00:00:00:00:01\n[device]\nmac = " + pcMac + "\n");
    StartScan(0);

    SimDevice stranger;
    stranger.mac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
    Frame foreign = BuildDeviceInfoFrame(stranger, dl::SCAN_REP, PcMac());
    foreign[12] = 0x08;  // IPv4's EtherType
    foreign[13] = 0x00;
    bool sent = false;
    NetnsPair::RunIn(net_->nsB(), [&] {
        int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
        sockaddr_ll to{};
        to.sll_family = AF_PACKET;
        to.sll_ifindex = int(if_nametoindex(net_->ifB().c_str()));
        to.sll_halen = 6;
        sent = fd >= 0 &&
               sendto(fd, foreign.data(), foreign.size(), 0, reinterpret_cast<sockaddr*>(&to),
                      sizeof to) == ssize_t(foreign.size());
        if (fd >= 0)
            close(fd);
    });
    ASSERT_TRUE(sent);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(dl::SendProbe(), 0);
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(MapCount(), 1u);
    EXPECT_TRUE(Record(fleet_[0].mac));
    // The simulator did answer as the PC's twin: the filter dropped it.
    EXPECT_NE(EventsText().find("\"addressed\":2"), std::string::npos);
}

TEST_F(EngineAgainstDevsim, StatusPollAnswersReachTheStatusSink) {
    StartSim(
        "[device]\nmac = 02:00:00:00:00:01\nfw_status = 0xA0000002\n"
        "[device]\nmac = 02:00:00:00:00:02\nfw_status = 3,0xF0000003\n");
    std::mutex lock;
    std::map<std::string, std::vector<uint32_t>> words;
    dl::SetStatusAnswerSink([&](const std::array<uint8_t, dl::kStatusAnswerRecordSize>& r) {
        std::lock_guard guard(lock);
        words[dl::MacText(r.data() + 6)].push_back(dl::ReadBe32(r.data() + 14 + 40));
    });
    StartScan(0);
    for (int i = 0; i < 3; ++i) {
        dl::SendStatusPoll();
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(WaitFor(
        [&] {
            std::lock_guard guard(lock);
            return words["02-00-00-00-00-02"].size() == 3;
        },
        3s));
    std::lock_guard guard(lock);
    EXPECT_EQ(words["02-00-00-00-00-01"], (std::vector<uint32_t>(3, 0xA0000002)));
    EXPECT_EQ(words["02-00-00-00-00-02"], (std::vector<uint32_t>{3, 0xF0000003, 0xF0000003}));
    EXPECT_EQ(MapCount(), 0u);  // status answers are reported, never stored
}

// Stops with no receive thread, and stops in the middle of a flood of
// answers, leave the engine able to scan again: no stuck stop flag, no
// capture handle left behind.
TEST_F(EngineAgainstDevsim, StopsLeaveTheEngineUsable) {
    StartSimArgs({"--count", "500", "--mac-base", "02:20:00:00:00:00"});
    EXPECT_EQ(dl::DeleteScanStopSession(), 0);  // nothing runs yet
    EXPECT_EQ(dl::DeleteScanStopSession(), 0);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        {
            std::lock_guard lock(dl::g_csScan);
            dl::CreateDeviceMap()->Clear();
        }
        StartScan(0);
        ASSERT_TRUE(ProbeUntilCount(500, 10s)) << MapCount();
        ASSERT_EQ(dl::SendProbe(), 0);  // answers still arriving when the stop comes
        StopScan();
        EXPECT_FALSE(dl::ReceiveThreadRunning());
        EXPECT_EQ(dl::g_bStop.load(), 0);
        std::lock_guard lock(dl::g_csScan);
        EXPECT_EQ(dl::g_hCapture, nullptr);
    }
}

TEST_F(EngineAgainstDevsim, LargeFleetIsFoundCompletely) {
    StartSimArgs({"--count", "1000", "--mac-base", "02:10:00:00:00:00", "--ip-base", "10.1.0.1"});
    StartScan(0);
    ASSERT_EQ(dl::SendProbe(), 0);
    // One probe is enough when no answer is lost; the limit is generous for
    // loaded machines and is no performance figure.
    EXPECT_TRUE(WaitFor([] { return MapCount() == 1000; }, 20s)) << MapCount();
}

}  // namespace
}  // namespace kelmora::devsim
