// veyractl fw-update's staged rollout end to end in two network namespaces:
// veyra runs hidden on side A (10.9.0.1), veyra-devsim simulates a plant of
// two rings on side B (10.9.0.2, each device fetching from its own address),
// and veyractl follows the rollout on side A through veyra's facts query.
// The simulator's event log tells what the plant lived through: downloads
// cut off, rings split.
#include "devlink/device_protocol.h"
#include "e2e_support.h"
#include "netns.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using kelmora::netns::NetnsPair;
using nlohmann::json;
namespace fs = std::filesystem;
namespace dl = kelmora::devlink;

namespace {

using kelmora::e2e::ReadJsonLines;
using kelmora::e2e::WaitFor;

// The fleet file with the first ring's master fetching as a newer boot
// loader does (large blocks, a window of 16): its download ends long before
// the others' lock-step ones, so under "all at once" it reboots, and takes
// its ring off the PC, while its ring's members are still downloading.
std::string WithAFastMaster(const fs::path& fleet) {
    std::ifstream in(fleet);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    size_t device = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string bare = lines[i];
        bare.erase(std::remove_if(bare.begin(), bare.end(), ::isspace), bare.end());
        if (bare == "[device]")
            device = i;
        if (bare == "ring_role=M" && device < lines.size()) {
            lines.insert(lines.begin() + long(device) + 1, "fw_windowsize = 16");
            lines.insert(lines.begin() + long(device) + 1, "fw_blksize = 1428");
            break;
        }
    }
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

// "02:4b:4d:09:01:01" and "02-4B-4D-09-01-01" alike, as veyractl writes them.
std::string MacKey(std::string mac) {
    for (char& c : mac)
        c = c == ':' ? '-' : char(std::toupper(static_cast<unsigned char>(c)));
    return mac;
}

std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    const size_t b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The firmware targets of a fleet file (every device but the attach switch)
// and the version its devices come back with.
struct FleetFacts {
    std::vector<std::string> targets;
    std::string newVersion;
};
FleetFacts ReadFleet(const fs::path& path) {
    FleetFacts out;
    std::string attach, section;
    std::vector<std::string> macs;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        line = Trim(line.substr(0, line.find_first_of("#;")));
        if (line.empty())
            continue;
        if (line.front() == '[') {
            section = line;
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
        if (section == "[network]" && key == "attach")
            attach = MacKey(value);
        else if (section == "[device]" && key == "mac")
            macs.push_back(MacKey(value));
        else if (key == "fw_new_version")
            out.newVersion = value;
    }
    for (const std::string& m : macs)
        if (m != attach)
            out.targets.push_back(m);
    return out;
}

// Answers every firmware status poll on side B with "Ready OK" from each of
// `macs`, as a host on the LAN could: raw frames, nothing fetched.
class Forger {
  public:
    Forger(NetnsPair* net, std::vector<std::string> macs) : macs_(std::move(macs)) {
        thread_ =
            std::thread([this, net] { NetnsPair::RunIn(net->nsB(), [&] { Run(net->ifB()); }); });
    }
    ~Forger() {
        stop_ = true;
        thread_.join();
    }
    size_t answered() const { return answered_; }

  private:
    void Run(const std::string& ifname) {
        const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(dl::kEtherType));
        if (fd < 0)
            return;
        sockaddr_ll addr{};
        addr.sll_family = AF_PACKET;
        addr.sll_protocol = htons(dl::kEtherType);
        addr.sll_ifindex = int(::if_nametoindex(ifname.c_str()));
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        uint8_t frame[2048];
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            sockaddr_ll from{};
            socklen_t fromLen = sizeof from;
            const ssize_t n = ::recvfrom(fd, frame, sizeof frame, 0,
                                         reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n < ssize_t(dl::kEthHeaderSize + dl::kPayloadHeaderSize + 8) ||
                from.sll_pkttype == PACKET_OUTGOING ||
                dl::ReadBe32(frame + dl::kEthHeaderSize + dl::kOffCommand) != dl::FW_STATUS_REQ)
                continue;
            for (const std::string& mac : macs_) {
                uint8_t reply[dl::kAnswerFrameSize] = {};
                dl::WriteEthHeader(reply, frame + dl::kMacSize, dl::ParseMacText(mac)->data());
                dl::WritePayloadHeader(reply, dl::kDeviceInfoSize, dl::FW_STATUS_REP);
                uint8_t* payload = reply + dl::kEthHeaderSize;
                std::memcpy(payload + 16, frame + dl::kEthHeaderSize + 16, 8);  // tag, transaction
                dl::WriteBe32(payload + dl::kOffStatusWord, 0xA0000001);        // Ready OK
                if (::sendto(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&addr),
                             sizeof addr) == ssize_t(sizeof reply))
                    ++answered_;
            }
        }
        ::close(fd);
    }

    std::vector<std::string> macs_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> answered_{0};
    std::thread thread_;
};

class RolloutEndToEnd : public kelmora::e2e::ProgramAndFleetTest {
  protected:
    RolloutEndToEnd()
        : ProgramAndFleetTest("kelmora-rollout-e2e", {VEYRA_PATH, VEYRACTL_PATH, DEVSIM_PATH}) {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ProgramAndFleetTest::SetUp());
        // The scan stops by itself after 20 s, as by default: a rollout's
        // queries keep it going.
        std::ofstream(dir_ / "scanconfig.ini") << "[SCANOPTION]\nautostop=1\nstoptime=20\n";
    }

    // The image as the inspection library reads it: four dotted numbers.
    fs::path WriteImage(std::string version, size_t size = 1 << 20) {
        while (std::count(version.begin(), version.end(), '.') < 3)
            version += ".0";
        const fs::path path = dir_ / "fw" / "KM-R8.bin";
        kelmora::e2e::WriteBytes(
            path, kelmora::e2e::FirmwareImage(size, "@(#)Version: KM-R8 v" + version + " test"));
        return path;
    }
    int FwUpdate(const std::vector<std::string>& targets, const std::vector<std::string>& extra) {
        const fs::path job = Job("job.json", targets, "KM-R8.bin");
        std::vector<std::string> args{"fw-update", "--json", "--adapter",
                                      net_->ifA(), "--job",  job.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return Veyractl(args, out_);
    }
    json Summary() const { return kelmora::e2e::LastJsonLine(out_); }

    // Downloads the simulator saw cut off, as "MAC" texts.
    std::vector<std::string> CutOffDownloads() const {
        std::vector<std::string> out;
        for (const json& e : ReadJsonLines(events_))
            if (e.value("event", "") == "cut_off")
                for (const json& d : e.value("devices", json::array()))
                    if (d.value("doing", "") == "downloading")
                        out.push_back(MacKey(d.value("mac", "")));
        return out;
    }
    // Ring events with two or more members out at once: a split ring.
    std::vector<std::string> RingSplits() const {
        std::vector<std::string> out;
        for (const json& e : ReadJsonLines(events_))
            if (e.value("event", "") == "ring" && e.value("out", json::array()).size() >= 2)
                out.push_back(e.dump());
        return out;
    }

    fs::path out_;
};

class RolloutPolicies : public RolloutEndToEnd,
                        public ::testing::WithParamInterface<const char*> {};

TEST_P(RolloutPolicies, TwoRingFleet) {
    const std::string policy = GetParam();
    const FleetFacts fleet = ReadFleet(TWO_RINGS_FLEET);
    ASSERT_EQ(fleet.targets.size(), 9u) << "two rings of 4 and 3, two switches outside rings";
    // Large enough that the lock-step downloads last seconds.
    WriteImage(fleet.newVersion, 16 << 20);
    events_ = dir_ / "devsim.jsonl";
    out_ = dir_ / "fw-update.out";
    const std::string plant = WithAFastMaster(TWO_RINGS_FLEET);
    ASSERT_NE(plant.find("fw_windowsize = 16"), std::string::npos);
    std::ofstream(dir_ / "fleet.ini") << plant;
    StartFleetAndProgram(dir_ / "fleet.ini");
    const int rc =
        FwUpdate(fleet.targets, {"--policy", policy, "--timeout", "20", "--return-limit", "40"});
    const json summary = Summary();
    size_t done = 0;
    for (const std::string& mac : fleet.targets)
        done += summary["targets"][mac].value("state", "") == "Done" ? 1 : 0;
    const auto cutOff = CutOffDownloads();
    const auto splits = RingSplits();

    if (policy == "all-at-once") {
        // Every member at once: rings split, and downloads are cut off or devices fail.
        EXPECT_FALSE(splits.empty());
        EXPECT_TRUE(!cutOff.empty() || done < fleet.targets.size()) << summary.dump();
        return;
    }
    EXPECT_EQ(rc, 0) << summary.dump();
    EXPECT_EQ(summary.value("result", ""), "ok");
    EXPECT_EQ(done, fleet.targets.size()) << summary.dump();
    for (const std::string& mac : fleet.targets)
        EXPECT_EQ(summary["targets"][mac].value("version_after", ""), fleet.newVersion) << mac;
    EXPECT_TRUE(cutOff.empty()) << "cut off while downloading: " << cutOff.front();
    if (policy == "keep-rings-up") {
        EXPECT_TRUE(splits.empty()) << splits.front();
    }
    ASSERT_TRUE(summary["report"].is_string());
    EXPECT_TRUE(fs::exists(summary["report"].get<std::string>()));
}

INSTANTIATE_TEST_SUITE_P(Policies, RolloutPolicies,
                         ::testing::Values("keep-rings-up", "fast", "all-at-once"),
                         [](const auto& info) {
                             std::string name = info.param;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

// A forged "Ready OK" for a MAC no device has and for a device that refuses
// its download: fw-update fails and neither row is done.
TEST_F(RolloutEndToEnd, ForgedReadyOkIsNeverDone) {
    const char* kGood = "02-4B-4D-00-00-01";
    const char* kRefuses = "02-4B-4D-00-00-02";
    const char* kGhost = "02-4B-4D-00-00-99";
    std::ofstream(dir_ / "fleet.ini") << "[defaults]\n"
                                         "fw_write_ms=500\n"
                                         "fw_reboot_ms=1000\n"
                                         "fw_new_version=3.2.0\n"
                                         "[device]\n"
                                         "mac=02:4B:4D:00:00:01\n"
                                         "ip=10.9.0.101\n"
                                         "[device]\n"
                                         "mac=02:4B:4D:00:00:02\n"
                                         "ip=10.9.0.102\n"
                                         "fw_outcome=fail-download\n";
    WriteImage("3.2.0");
    events_ = dir_ / "devsim.jsonl";
    out_ = dir_ / "fw-update.out";
    StartFleetAndProgram(dir_ / "fleet.ini");
    Forger forger(net_.get(), {kGhost, kRefuses});
    EXPECT_EQ(FwUpdate({kGood, kRefuses, kGhost}, {"--timeout", "20"}), 1);
    EXPECT_GT(forger.answered(), 0u) << "the forger heard no status poll";

    const json summary = Summary();
    EXPECT_EQ(summary.value("result", ""), "failed") << summary.dump();
    EXPECT_EQ(summary["targets"][kGood].value("state", ""), "Done") << summary.dump();
    const json& ghost = summary["targets"][kGhost];
    EXPECT_EQ(ghost.value("state", ""), "Not verified") << ghost.dump();
    EXPECT_EQ(ghost.value("status", ""), "Ready OK") << "the forged answer reached veyractl";
    EXPECT_FALSE(ghost.value("reason", "").empty());
    const json& refuses = summary["targets"][kRefuses];
    const std::string state = refuses.value("state", "");
    EXPECT_TRUE(state == "Not verified" || state == "Failed") << refuses.dump();
    EXPECT_FALSE(refuses.value("reason", "").empty());

    ASSERT_TRUE(summary["report"].is_string());
    std::ifstream in(summary["report"].get<std::string>());
    const json report = json::parse(in, nullptr, false);
    ASSERT_TRUE(report.is_object());
    for (const json& d : report["devices"])
        if (d.value("mac", "") == kGhost) {
            EXPECT_EQ(d.value("result", ""), "Not verified");
        }
}

// The scan's link drops for longer than the silence limit while the first of
// three devices downloads and the next ones wait their turn: the rollout
// waits for the link, says so, and every device ends done.
TEST_F(RolloutEndToEnd, LinkDownDuringTheRolloutEndsDone) {
    std::ofstream(dir_ / "fleet.ini") << "[defaults]\n"
                                         "fw_write_ms=500\n"
                                         "fw_reboot_ms=1000\n"
                                         "fw_new_version=3.2.0\n"
                                         "[device]\nmac=02:4B:4D:00:00:01\nip=10.9.0.101\n"
                                         "[device]\nmac=02:4B:4D:00:00:02\nip=10.9.0.102\n"
                                         "[device]\nmac=02:4B:4D:00:00:03\nip=10.9.0.103\n";
    const std::vector<std::string> targets{"02-4B-4D-00-00-01", "02-4B-4D-00-00-02",
                                           "02-4B-4D-00-00-03"};
    WriteImage("3.2.0", 16 << 20);  // a lock-step download of some seconds
    events_ = dir_ / "devsim.jsonl";
    out_ = dir_ / "fw-update.out";
    StartFleetAndProgram(dir_ / "fleet.ini");
    int rc = -1;
    std::thread rollout([&] {
        rc = FwUpdate(targets, {"--at-a-time", "1", "--timeout", "3", "--return-limit", "10"});
    });
    // Down while the first device downloads, for 6 s: above the 3 s limit.
    const bool downloading = WaitFor(
        [&] {
            for (const json& line : ReadJsonLines(out_))
                if (line.value("state", "") == "Downloading")
                    return true;
            return false;
        },
        30);
    EXPECT_TRUE(downloading);
    EXPECT_TRUE(NetnsPair::Ip(net_->nsA(), {"link", "set", net_->ifA(), "down"}));
    std::this_thread::sleep_for(std::chrono::seconds(6));
    EXPECT_TRUE(NetnsPair::Ip(net_->nsA(), {"link", "set", net_->ifA(), "up"}));
    rollout.join();

    const json summary = Summary();
    EXPECT_EQ(rc, 0) << summary.dump();
    EXPECT_EQ(summary.value("result", ""), "ok") << summary.dump();
    for (const std::string& mac : targets)
        EXPECT_EQ(summary["targets"][mac].value("state", ""), "Done") << summary.dump();
    std::vector<std::string> link;
    for (const json& line : ReadJsonLines(out_))
        if (line.contains("link"))
            link.push_back(line.value("link", "") + ":" + line.value("text", ""));
    ASSERT_EQ(link.size(), 2u);
    EXPECT_EQ(link[0].rfind("down:link down since ", 0), 0u) << link[0];
    EXPECT_EQ(link[1], "back:");
}

}  // namespace
