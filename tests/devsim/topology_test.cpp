// The plant's cabling: who the PC reaches when switches go out, what the
// ring ports report, which cables a fleet gets by default, and the monitor
// that applies it all to the running fleet and logs cut_off, reconnected
// and ring.
#include "topology.h"
#include "fleet.h"
#include "fleet_file.h"
#include "network_monitor.h"

#include "devlink/device_protocol.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace kelmora::devsim {
namespace {

namespace dl = kelmora::devlink;

// A core switch C that the PC is attached to; ring 1 with master M1 and
// S2..S5 in ring order; ring 2 without a master, whose members stand in the
// file out of ring order (T2 is first, then T3, then T1); X outside the rings
// on the default cable to C; Y hanging off S3; U a udp device.
const char* kPlant =
    "[network]\n"
    "attach = 02:00:00:00:00:01\n"
    "[device]\nmac = 02:00:00:00:00:01\n"
    "[defaults]\nring_no = 1\nring_role = S\nring_port_a = NB,off,7\nring_port_b = B,off,8\n"
    "[device]\nmac = 02:00:00:00:00:11\nring_role = M\nring_order = 1\n"
    "[device]\nmac = 02:00:00:00:00:12\nring_order = 2\n"
    "[device]\nmac = 02:00:00:00:00:13\nring_order = 3\n"
    "[device]\nmac = 02:00:00:00:00:14\nring_order = 4\n"
    "[device]\nmac = 02:00:00:00:00:15\nring_order = 5\n"
    "[defaults]\nring_no = 2\nring_role = S\n"
    "[device]\nmac = 02:00:00:00:00:21\nring_order = 3\n"
    "[device]\nmac = 02:00:00:00:00:22\nring_order = 1\n"
    "[device]\nmac = 02:00:00:00:00:23\nring_order = 2\n"
    "[defaults]\nring_role = off\n"
    "[device]\nmac = 02:00:00:00:00:31\n"
    "[device]\nmac = 02:00:00:00:00:32\nuplink = 02:00:00:00:00:13\n"
    "[device]\nmac = 02:00:00:00:00:41\ntype = udp\n";
const std::vector<std::string> kNames = {"C",  "M1", "S2", "S3", "S4", "S5",
                                         "T1", "T2", "T3", "X",  "Y",  "U"};

struct Plant {
    std::vector<SimDevice> devices;
    std::optional<size_t> attach;
    Cabling cabling;

    size_t Index(const std::string& name) const {
        return size_t(std::find(kNames.begin(), kNames.end(), name) - kNames.begin());
    }
    std::vector<uint8_t> Out(const std::set<std::string>& names) const {
        std::vector<uint8_t> out(devices.size(), 0);
        for (const auto& n : names)
            out[Index(n)] = 1;
        return out;
    }
};

Plant Load(const std::string& text) {
    Plant p;
    NetworkSpec network;
    std::string error;
    EXPECT_TRUE(ParseFleetText(text, &p.devices, &error, &network)) << error;
    EXPECT_TRUE(ResolveNetwork(p.devices, network, &p.attach, &error)) << error;
    p.cabling = BuildCabling(p.devices, p.attach);
    return p;
}

TEST(Topology, ReachabilityFollowsThePathsThatAreLeft) {
    const Plant plant = Load(kPlant);
    ASSERT_EQ(plant.devices.size(), kNames.size());
    const struct {
        std::set<std::string> out;
        std::set<std::string> cutOff;  // up, but without a path to C
        bool ring1Closed, ring2Closed;
    } cases[] = {
        {{}, {}, true, true},
        // One break: the ring heals around it; only what hangs off S3 is lost.
        {{"S3"}, {"Y"}, false, true},
        // Two breaks: the arc between them is cut off.
        {{"S2", "S4"}, {"S3", "Y"}, false, true},
        {{"S5", "S2"}, {"S3", "S4", "Y"}, false, true},
        // The master is the ring's only way to the core.
        {{"M1"}, {"S2", "S3", "S4", "S5", "Y"}, false, true},
        // Without a master the first member in ring order is the entry.
        {{"T2"}, {"T1", "T3"}, true, false},
        {{"T1"}, {}, true, false},
        // The attach switch out: nothing of the cabling is reachable.
        {{"C"}, {"M1", "S2", "S3", "S4", "S5", "T1", "T2", "T3", "X", "Y"}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.out));
        TopologyView view;
        EvaluateTopology(plant.cabling, plant.Out(c.out), &view);
        std::set<std::string> cutOff;
        for (size_t i = 0; i < kNames.size(); ++i) {
            if (!view.reachable[i] && !c.out.count(kNames[i]))
                cutOff.insert(kNames[i]);
            if (c.out.count(kNames[i])) {
                EXPECT_FALSE(view.reachable[i]) << kNames[i];
            }
        }
        EXPECT_EQ(cutOff, c.cutOff);
        EXPECT_TRUE(view.reachable[plant.Index("U")]);  // outside the cabling
        ASSERT_EQ(view.rings.size(), 2u);
        EXPECT_EQ(view.rings[0].closed, c.ring1Closed);
        EXPECT_EQ(view.rings[1].closed, c.ring2Closed);
    }
}

TEST(Topology, RingPortsFollowTheNeighboursAndOnlyAClosedRingBlocks) {
    const Plant plant = Load(kPlant);
    const struct {
        std::set<std::string> out;
        std::string device;
        PortState a, b;
    } cases[] = {
        // Closed: every link on, the master blocks its port A, nobody else blocks.
        {{}, "M1", {1, 1}, {1, 0}},
        {{}, "S3", {1, 0}, {1, 0}},
        {{}, "S5", {1, 0}, {1, 0}},
        // A ring without a master never blocks.
        {{}, "T2", {1, 0}, {1, 0}},
        // S3 out: its neighbours see the link down, the master forwards on both.
        {{"S3"}, "S2", {1, 0}, {0, 0}},
        {{"S3"}, "S4", {0, 0}, {1, 0}},
        {{"S3"}, "M1", {1, 0}, {1, 0}},
        // M1 out: S5's port B leads to M1's port A, M1's port B to S2's port A.
        {{"M1"}, "S5", {1, 0}, {0, 0}},
        {{"M1"}, "S2", {0, 0}, {1, 0}},
        // Ring order, not file order: T2 -> T3 -> T1 -> T2.
        {{"T3"}, "T2", {1, 0}, {0, 0}},
        {{"T3"}, "T1", {0, 0}, {1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.out) + " " + c.device);
        TopologyView view;
        EvaluateTopology(plant.cabling, plant.Out(c.out), &view);
        const size_t i = plant.Index(c.device);
        EXPECT_EQ(view.portA[i].link, c.a.link);
        EXPECT_EQ(view.portA[i].blocking, c.a.blocking);
        EXPECT_EQ(view.portB[i].link, c.b.link);
        EXPECT_EQ(view.portB[i].blocking, c.b.blocking);
    }
    TopologyView view;
    EvaluateTopology(plant.cabling, plant.Out({"S3"}), &view);
    const std::vector<std::pair<size_t, size_t>> breaks = {{plant.Index("S2"), plant.Index("S3")},
                                                           {plant.Index("S3"), plant.Index("S4")}};
    EXPECT_EQ(view.rings[0].breaks, breaks);
}

// The cables as "A-B" texts (last MAC byte in hex), each pair in order.
std::multiset<std::string> CableTexts(const Plant& p) {
    std::multiset<std::string> out;
    auto name = [&](size_t i) {
        char text[8];
        std::snprintf(text, sizeof text, "%02X", p.devices[i].mac[5]);
        return std::string(text);
    };
    for (const Cable& c : p.cabling.cables) {
        auto a = name(c.a), b = name(c.b);
        out.insert(std::min(a, b) + "-" + std::max(a, b));
    }
    return out;
}

TEST(Topology, DefaultCablesLeadToTheAttachSwitch) {
    const std::string ring =
        "[defaults]\nring_no = 1\nring_role = S\n"
        "[device]\nmac = 02:00:00:00:00:11\nring_order = 2\n"
        "[device]\nmac = 02:00:00:00:00:12\nring_order = 1\n"
        "[device]\nmac = 02:00:00:00:00:13\nring_order = 3\n";
    const std::string master = "[device]\nmac = 02:00:00:00:00:14\nring_order = 4\nring_role = M\n";
    const std::string core = "[device]\nmac = 02:00:00:00:00:01\nring_role = off\n";
    const std::string access = "[device]\nmac = 02:00:00:00:00:31\nring_role = off\n";
    const struct {
        const char* what;
        std::string text;
        std::multiset<std::string> cables;
    } cases[] = {
        {"the first member in ring order is the entry without a master",
         "[network]\nattach = 02:00:00:00:00:01\n" + core + ring + access,
         {"11-12", "11-13", "12-13", "01-12", "01-31"}},
        {"the master is the entry",
         "[network]\nattach = 02:00:00:00:00:01\n" + core + ring + master,
         {"11-12", "11-13", "13-14", "12-14", "01-14"}},
        {"a ring that holds the attach switch needs no cable to it",
         "[network]\nattach = 02:00:00:00:00:13\n" + ring + access,
         {"11-12", "11-13", "12-13", "13-31"}},
        {"a ring with an uplink gets no default cable",
         "[network]\nattach = 02:00:00:00:00:01\n" + core + access + ring +
             "uplink = 02:00:00:00:00:31\n",
         {"11-12", "11-13", "12-13", "13-31", "01-31"}},
        {"two members are two cables apart",
         "[network]\nattach = 02:00:00:00:00:01\n" + core +
             "[defaults]\nring_no = 3\nring_role = S\n"
             "[device]\nmac = 02:00:00:00:00:21\n[device]\nmac = 02:00:00:00:00:22\n",
         {"21-22", "21-22", "01-21"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Plant p = Load(c.text);
        EXPECT_TRUE(p.cabling.enabled);
        EXPECT_EQ(CableTexts(p), c.cables);
    }
}

TEST(FleetNetwork, ReferencesAreCheckedAgainstTheWholeFleet) {
    const std::string two =
        "[device]\nmac = 02:00:00:00:00:01\n[device]\nmac = 02:00:00:00:00:02\n";
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"[network]\nattach = 02:00:00:00:00:09\n" + two,
         "line 2: attach 02-00-00-00-00-09: no device of the fleet has this MAC"},
        {"[network]\nattach = 02:00:00:00:00:01\n" + two + "uplink = 02:00:00:00:00:07\n",
         "line 7: uplink 02-00-00-00-00-07: no device of the fleet has this MAC"},
        {"[network]\nattach = 02:00:00:00:00:01\n" + two + "uplink = 02:00:00:00:00:02\n",
         "line 7: uplink 02-00-00-00-00-02: is the device itself"},
        {two + "uplink = 02:00:00:00:00:01\n",
         "line 5: uplink 02-00-00-00-00-01: needs a [network] section with attach"},
        {"[network]\nattach = 02:00:00:00:00:02\n" + two + "type = udp\n",
         "line 2: attach 02-00-00-00-00-02: a udp device is outside the cabling"},
        {"[network]\nattach = 02:00:00:00:00:01\n[defaults]\nuplink = 02:00:00:00:00:02\n" + two,
         "line 4: uplink 02-00-00-00-00-02: is the device itself"},
    };
    for (const auto& c : cases) {
        std::vector<SimDevice> devices;
        NetworkSpec network;
        std::string error;
        ASSERT_TRUE(ParseFleetText(c.text, &devices, &error, &network)) << error;
        std::optional<size_t> attach;
        EXPECT_FALSE(ResolveNetwork(devices, network, &attach, &error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
}

TEST(Topology, FleetsWithoutAttachKeepTheirRingPortsAndEveryoneReachable) {
    std::string text = kPlant;
    for (const char* cut :
         {"[network]\nattach = 02:00:00:00:00:01\n", "uplink = 02:00:00:00:00:13\n"})
        text.erase(text.find(cut), std::strlen(cut));
    Plant p;
    NetworkSpec network;
    std::string error;
    ASSERT_TRUE(ParseFleetText(text, &p.devices, &error, &network)) << error;
    ASSERT_TRUE(ResolveNetwork(p.devices, network, &p.attach, &error)) << error;
    EXPECT_FALSE(p.attach);
    const std::vector<SimDevice> before = p.devices;
    Fleet fleet(p.devices, 0, 0);
    EventLog events;
    NetworkMonitor monitor(&fleet, BuildCabling(p.devices, p.attach), &events);
    EXPECT_FALSE(monitor.Enabled());
    fleet.Silence(1, Fleet::kForever);
    fleet.Silence(3, Fleet::kForever);
    monitor.Update(0.5, [](size_t) { return "idle"; });
    for (size_t i = 0; i < fleet.Size(); ++i) {
        EXPECT_TRUE(fleet.IsReachable(i));
        EXPECT_EQ(BuildDeviceInfoFrame(fleet.Device(i), dl::SCAN_REP, {}),
                  BuildDeviceInfoFrame(before[i], dl::SCAN_REP, {}))
            << i;
    }
}

// The monitor on the two-ring example fleet, driven with explicit times.
class MonitorOnExample : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        NetworkSpec network;
        ASSERT_TRUE(LoadFleetFile(KELMORA_DEVSIM_EXAMPLES "/two-rings-fleet.ini", &devices_, &error,
                                  &network))
            << error;
        std::optional<size_t> attach;
        ASSERT_TRUE(ResolveNetwork(devices_, network, &attach, &error)) << error;
        fleet_ = std::make_unique<Fleet>(devices_, 0, 0);
        path_ = std::filesystem::temp_directory_path() /
                ("kelmora-monitor-" + std::to_string(getpid()) + ".jsonl");
        std::filesystem::remove(path_);
        ASSERT_TRUE(events_.Open(path_.string(), &error)) << error;
        monitor_ = std::make_unique<NetworkMonitor>(fleet_.get(), BuildCabling(devices_, attach),
                                                    &events_);
    }
    void TearDown() override { std::filesystem::remove(path_); }

    size_t Member(int ring, int order) const {
        for (size_t i = 0; i < devices_.size(); ++i) {
            if (devices_[i].ringNo == ring - 1 && devices_[i].ringOrder == order &&
                devices_[i].ringRole != 0)
                return i;
        }
        ADD_FAILURE() << "no member " << order << " in ring " << ring;
        return 0;
    }
    std::string MacOf(size_t i) const { return FormatMac(devices_[i].mac); }
    void Update(double t) {
        monitor_->Update(t, [&](size_t i) { return i == downloading_ ? "downloading" : "idle"; });
    }
    // Events written since the last call.
    std::vector<nlohmann::json> NewEvents() {
        std::ifstream in(path_);
        std::vector<nlohmann::json> all;
        for (std::string line; std::getline(in, line);)
            all.push_back(nlohmann::json::parse(line));
        std::vector<nlohmann::json> fresh(all.begin() + long(seen_), all.end());
        seen_ = all.size();
        return fresh;
    }
    // The answers to one broadcast scan, by device.
    std::map<size_t, Frame> Scan(double t) {
        SimDevice pc;
        pc.mac = {0x02, 0x99, 0, 0, 0, 1};
        Frame request =
            BuildDeviceInfoFrame(pc, dl::SCAN_REQ, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        std::vector<Outgoing> out;
        fleet_->HandleFrame(request.data(), request.size(), t, &out);
        std::map<size_t, Frame> answers;
        for (auto& o : out)
            answers[o.device] = o.frame;
        return answers;
    }

    std::vector<SimDevice> devices_;
    std::unique_ptr<Fleet> fleet_;
    std::filesystem::path path_;
    EventLog events_;
    std::unique_ptr<NetworkMonitor> monitor_;
    size_t seen_ = 0;
    size_t downloading_ = SIZE_MAX;
};

TEST_F(MonitorOnExample, BreaksOpenTheRingCutOffTheArcAndHeal) {
    const size_t m1 = Member(1, 1), m2 = Member(1, 2), m3 = Member(1, 3), m4 = Member(1, 4);
    Update(0);
    EXPECT_TRUE(NewEvents().empty());  // everything closed and reachable
    auto answers = Scan(0);
    EXPECT_EQ(answers.size(), devices_.size());
    const uint8_t* master = answers[m1].data() + 14 + 96;
    EXPECT_EQ(master[1], 1);  // port A blocks
    EXPECT_EQ(master[2], 1);
    EXPECT_EQ(master[3], 6);  // port number kept

    fleet_->Silence(m2, Fleet::kForever);
    Update(0.01);
    auto events = NewEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event"], "ring");
    EXPECT_EQ(events[0]["ring"], 1);
    EXPECT_EQ(events[0]["closed"], false);
    EXPECT_EQ(events[0]["out"], nlohmann::json::array({MacOf(m2)}));
    EXPECT_EQ(events[0]["breaks"].size(), 2u);
    master = (answers = Scan(0.01))[m1].data() + 14 + 96;
    EXPECT_EQ(master[1], 0);  // forwards on both ports
    EXPECT_EQ(master[6], 0);  // port B leads to m2: link off
    EXPECT_EQ(answers[m3][14 + 98], 0);
    EXPECT_EQ(answers[m3][14 + 102], 1);

    downloading_ = m3;
    fleet_->Silence(m4, Fleet::kForever);
    Update(0.02);
    events = NewEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["event"], "cut_off");
    EXPECT_EQ(events[0]["devices"],
              nlohmann::json::parse(R"([{"mac":")" + MacOf(m3) + R"(","doing":"downloading"}])"));
    EXPECT_EQ(events[1]["event"], "ring");
    EXPECT_EQ(events[1]["out"], nlohmann::json::array({MacOf(m2), MacOf(m4)}));
    answers = Scan(0.02);
    EXPECT_EQ(answers.size(), devices_.size() - 3);
    EXPECT_FALSE(answers.count(m3));
    EXPECT_FALSE(fleet_->IsReachable(m3));

    fleet_->Wake(m2);
    Update(0.03);
    events = NewEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["event"], "reconnected");
    EXPECT_EQ(events[0]["devices"][0]["mac"], MacOf(m3));
    EXPECT_EQ(events[1]["out"], nlohmann::json::array({MacOf(m4)}));
    EXPECT_TRUE(Scan(0.03).count(m3));

    fleet_->Wake(m4);
    Update(0.04);
    events = NewEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["closed"], true);
    EXPECT_EQ(Scan(0.04)[m1][14 + 97], 1);
}

// Silence that starts and ends by the clock is seen at its very time, not
// only at the next periodic look.
TEST_F(MonitorOnExample, SilenceWindowsAreSeenWhenTheyBeginAndEnd) {
    const size_t entry = Member(2, 1);
    fleet_->MutableDevice(entry).silentWindows.push_back({1.0, 2.0});
    Update(0.95);
    EXPECT_DOUBLE_EQ(monitor_->NextDeadline(), 1.0);  // before the periodic look at 1.05
    Update(1.0);
    auto events = NewEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["event"], "cut_off");
    EXPECT_EQ(events[0]["devices"].size(), 2u);  // the ring's other two members
    EXPECT_EQ(events[1]["ring"], 2);
    EXPECT_DOUBLE_EQ(monitor_->NextDeadline(), 1.0 + NetworkMonitor::kIntervalSec);
    Update(1.05);
    Update(1.5);
    EXPECT_DOUBLE_EQ(monitor_->NextDeadline(), 1.6);
    Update(2.0);
    events = NewEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["event"], "reconnected");
    EXPECT_EQ(events[1]["closed"], true);
}

}  // namespace
}  // namespace kelmora::devsim
