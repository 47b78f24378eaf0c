// End to end in a private network: veyra runs hidden on one end of a veth
// pair, veyra-devsim answers with a small fleet on the other, and veyractl,
// listening as "Palisand", records the device reports. One device is then
// silenced and must be reported lost at the time the scan options give.
#include "netns.h"
#include "wait_for.h"

#include "control_socket.h"
#include "flood_sender.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <net/if.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <sstream>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kelmora::netns::NetnsPair;

struct Fleet {
    const char *mac, *ip, *mask, *gateway, *model, *version;
};
// Texts as the reports must carry them; the MACs upper-case with hyphens.
const Fleet kFleet[] = {
    {"02-4B-4D-10-00-01", "192.168.10.11", "255.255.255.0", "192.168.10.1", "KM-R16", "3.1.4"},
    {"02-4B-4D-10-00-02", "10.20.30.40", "255.255.0.0", "10.20.0.254", "KM-R8-ABCDEFGHI",
     "12.345.6789-rc1"},
    {"02-4B-4D-10-00-03", "172.16.0.9", "255.240.0.0", "0.0.0.0", "KM-A8", "2.0.9"},
};
const char* kSilenced = "02-4B-4D-10-00-02";
constexpr int kWarning = 2, kDelete = 4;  // seconds, from the scan options below

std::string FleetFile() {
    std::string text;
    for (const Fleet& d : kFleet) {
        std::string mac = d.mac;
        for (char& c : mac)
            if (c == '-')
                c = ':';
        text += std::string("[device]\nmac = ") + mac + "\nip = " + d.ip + "\nmask = " + d.mask +
                "\ngateway = " + d.gateway + "\nmodel = " + d.model + "\nversion = " + d.version +
                "\nlocation = Hall 1\nring_role = M\n\n";
    }
    return text;
}

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

struct Line {
    double t;  // seconds since the scan was asked for
    nlohmann::json j;
};

// Reads the lines veyractl appended since the last call.
class OutputReader {
  public:
    explicit OutputReader(fs::path path) : path_(std::move(path)) {}
    void Poll(Clock::time_point origin, std::vector<Line>* lines) {
        std::ifstream in(path_);
        in.seekg(offset_);
        std::string text;
        while (std::getline(in, text)) {
            if (in.eof())  // partial last line: read it again next time
                break;
            offset_ += static_cast<std::streamoff>(text.size() + 1);
            lines->push_back({std::chrono::duration<double>(Clock::now() - origin).count(),
                              nlohmann::json::parse(text, nullptr, false)});
        }
    }

  private:
    fs::path path_;
    std::streamoff offset_ = 0;
};

std::string Control(const std::string& path, const std::string& command) {
    // The simulator's own client; an unreachable socket leaves the reply empty.
    std::string reply, error;
    kelmora::devsim::SendControlLine(path, command, &reply, &error);
    return reply;
}

class RefreshNetns : public ::testing::Test {
  protected:
    void SetUp() override {
        KELMORA_REQUIRE_ROOT();
        dir_ = fs::temp_directory_path() / ("kelmora-refresh-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        // Short intervals keep the test quick: refresh every second, late after
        // 2 s, removed after 4 s, no auto stop.
        WriteFile(dir_ / "scanconfig.ini",
                  "[SCANOPTION]\npacketinterval=1\nwarningtime=" + std::to_string(kWarning) +
                      "\ndeletetime=" + std::to_string(kDelete) + "\nautostop=0\n");
        WriteFile(dir_ / "fleet.ini", FleetFile());
        setenv("KELMORA_HOME", dir_.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

        std::string error;
        net_ = NetnsPair::Create({}, &error);
        ASSERT_TRUE(net_) << error;
    }
    void TearDown() override {
        net_.reset();  // stops the children, removes the namespaces
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Runs veyractl in side A to completion; its exit status.
    int Veyractl(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {VEYRACTL_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return net_->Wait(net_->Spawn(net_->nsA(), argv));
    }
    bool WaitForWindow(const std::string& title) {
        auto up = [&] { return Veyractl({"--to", title, "exists"}) == 0; };
        return kelmora::netns::WaitFor(up, std::chrono::seconds(20),
                                       std::chrono::milliseconds(100));
    }
    // A veyractl listening as "Palisand" that records the reports into
    // output, then veyra in hidden mode; both up, veyra's PID in *veyra.
    void StartVeyra(const std::string& output, pid_t* veyra = nullptr) {
        ASSERT_GT(net_->Spawn(net_->nsA(),
                              {VEYRACTL_PATH, "listen", "--as", "Palisand", "--output", output}),
                  0);
        ASSERT_TRUE(WaitForWindow("Palisand"));
        const pid_t pid = net_->Spawn(net_->nsA(), {VEYRA_PATH, "h"});
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WaitForWindow("Kelmora")) << "veyra did not come up";
        if (veyra)
            *veyra = pid;
    }

    fs::path dir_;
    std::unique_ptr<NetnsPair> net_;
};

TEST_F(RefreshNetns, ReportsEveryDeviceEachRefreshAndTheLostOne) {
    const std::string control = (dir_ / "devsim.sock").string();
    const std::string output = (dir_ / "palisand.jsonl").string();
    ASSERT_GT(net_->Spawn(net_->nsB(), {DEVSIM_PATH, "-i", net_->ifB(), "--fleet",
                                        (dir_ / "fleet.ini").string(), "--control", control}),
              0);
    ASSERT_NO_FATAL_FAILURE(StartVeyra(output));

    const auto origin = Clock::now();
    ASSERT_EQ(Veyractl({"scan-adapter", "{" + net_->ifA() + "}"}), 0);

    OutputReader reader(output);
    std::vector<Line> lines;
    // Let a few refreshes pass with every device answering.
    while (Clock::now() - origin < std::chrono::milliseconds(4500)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        reader.Poll(origin, &lines);
    }
    // The snapshot walks the devices in MAC order, so each refresh reports
    // the fleet's MACs in that order, once each. The first refresh may come
    // before every device answered, and the reading may end inside one.
    std::vector<std::string> order;
    for (const Fleet& f : kFleet)
        order.push_back(f.mac);
    std::sort(order.begin(), order.end());
    std::vector<std::vector<std::string>> refreshes;
    for (const Line& l : lines) {
        const nlohmann::json& j = l.j;
        // The devices answer the scan's status polls too: those are 114s.
        if (j.value("code", 0) == 114)
            continue;
        ASSERT_EQ(j.value("code", 0), 106) << j.dump();
        ASSERT_EQ(j.value("length", 0), 896);
        const std::string mac = j.value("mac", "");
        const Fleet* d = nullptr;
        for (const Fleet& f : kFleet)
            if (mac == f.mac)
                d = &f;
        ASSERT_NE(d, nullptr) << "unknown device " << mac;
        EXPECT_EQ(j.value("ip", ""), d->ip);
        EXPECT_EQ(j.value("mask", ""), d->mask);
        EXPECT_EQ(j.value("gateway", ""), d->gateway);
        EXPECT_EQ(j.value("model", ""), d->model);
        EXPECT_EQ(j.value("version", ""), d->version);
        if (refreshes.empty() || mac <= refreshes.back().back())
            refreshes.emplace_back();
        refreshes.back().push_back(mac);
    }
    // About one refresh a second, the first at once.
    ASSERT_GE(refreshes.size(), 3u);
    EXPECT_LE(refreshes.size(), 7u);
    for (size_t i = 1; i + 1 < refreshes.size(); ++i)
        EXPECT_EQ(refreshes[i], order) << "refresh " << i;

    // Silence one device; the others keep answering.
    std::string mac = kSilenced;
    for (char& c : mac)
        if (c == '-')
            c = ':';
    ASSERT_EQ(Control(control, "silence " + mac).rfind("ok", 0), 0u);
    const double silencedAt = std::chrono::duration<double>(Clock::now() - origin).count();
    const size_t before = lines.size();
    double lostAt = -1;
    while (Clock::now() - origin < std::chrono::seconds(20) && lostAt < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        reader.Poll(origin, &lines);
        for (size_t i = before; i < lines.size(); ++i)
            if (lines[i].j.value("code", 0) == 107)
                lostAt = lines[i].t;
    }
    ASSERT_GE(lostAt, 0) << "no lost report within 20 s";
    // Two more refreshes to see that nothing follows the lost report.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    reader.Poll(origin, &lines);

    // Its last answer came at most one scan interval (1 s) before the silence;
    // it is removed in the refresh where its age exceeds the delete time.
    EXPECT_GE(lostAt - silencedAt, kDelete - 1.0);
    EXPECT_LE(lostAt - silencedAt, kDelete + 4.0);

    int lost = 0;
    bool afterLost = false;
    for (size_t i = before; i < lines.size(); ++i) {
        const nlohmann::json& j = lines[i].j;
        const int code = j.value("code", 0);
        if (code == 107) {
            ++lost;
            afterLost = true;
            EXPECT_EQ(j.value("mac", ""), kSilenced);
            for (const char* field : {"ip", "mask", "gateway", "model", "version"})
                EXPECT_EQ(j.value(field, "?"), "") << "lost report carries the MAC only";
            // Marked late and removed in the same refresh: a 106 right before.
            ASSERT_GT(i, before);
            EXPECT_EQ(lines[i - 1].j.value("code", 0), 106);
            EXPECT_EQ(lines[i - 1].j.value("mac", ""), kSilenced);
        } else if (afterLost) {
            EXPECT_NE(j.value("mac", ""), kSilenced) << "reported after it was lost";
        }
    }
    EXPECT_EQ(lost, 1);
    // The other two devices go on being reported.
    int othersAfter = 0;
    for (size_t i = before; i < lines.size(); ++i)
        if (lines[i].t > lostAt && lines[i].j.value("mac", "") != kSilenced)
            ++othersAfter;
    EXPECT_GE(othersAfter, 2);
}

struct PacketSocket {
    int iface;    // interface index it is bound to
    long queued;  // bytes queued unread (Rmem)
};

// The packet sockets process pid holds, from /proc/<pid>/net/packet, which
// lists those of its namespace.
std::vector<PacketSocket> PacketSockets(pid_t pid) {
    std::set<std::string> inodes;
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fds, ec)) {
        const std::string target = fs::read_symlink(entry.path(), ec).string();
        if (target.rfind("socket:[", 0) == 0)
            inodes.insert(target.substr(8, target.size() - 9));
    }
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/packet");
    std::string line;
    std::getline(in, line);  // header: sk RefCnt Type Proto Iface R Rmem User Inode
    std::vector<PacketSocket> sockets;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string sk, ref, type, proto, iface, running, rmem, user, inode;
        fields >> sk >> ref >> type >> proto >> iface >> running >> rmem >> user >> inode;
        if (inodes.count(inode))
            sockets.push_back({std::stoi(iface), std::stol(rmem)});
    }
    return sockets;
}

std::vector<long> PacketSocketQueues(pid_t pid) {
    std::vector<long> queues;
    for (const PacketSocket& s : PacketSockets(pid))
        queues.push_back(s.queued);
    return queues;
}

// A flood of forged answers from ever new MACs: the device map holds at most
// maxdevices of them, so no more are listed or reported, and the program
// keeps answering. A scan start (101) while a scan started by 108 runs on the
// same adapter keeps one capture socket, read by the receive thread, instead
// of opening a second one nobody reads.
TEST_F(RefreshNetns, FloodIsBoundedAndARestartKeepsOneCaptureSocket) {
    constexpr int kLimit = 50;
    WriteFile(dir_ / "scanconfig.ini",
              "[SCANOPTION]\npacketinterval=1\nwarningtime=30\ndeletetime=60\nautostop=0\n"
              "maxdevices=" +
                  std::to_string(kLimit) + "\n");
    const std::string output = (dir_ / "palisand.jsonl").string();
    pid_t veyra = 0;
    ASSERT_NO_FATAL_FAILURE(StartVeyra(output, &veyra));

    ASSERT_EQ(Veyractl({"scan-adapter", "{" + net_->ifA() + "}"}), 0);
    ASSERT_EQ(Veyractl({"scan-start"}), 0);
    EXPECT_EQ(PacketSocketQueues(veyra).size(), 1u) << "a second capture socket was opened";

    // 400 forged devices in about 2 s.
    std::atomic<bool> stop{false};
    long sent = 0;
    std::string error;
    ASSERT_TRUE(NetnsPair::RunIn(net_->nsB(), [&] {
        sent = kelmora::devsim::SendFlood(
            {.interface = net_->ifB(), .devices = 400, .perSecond = 200}, &stop, &error);
    }));
    ASSERT_EQ(sent, 400) << error;
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // Answers come at once during and after the flood.
    const auto asked = Clock::now();
    ASSERT_EQ(Veyractl({"--to", "Kelmora", "exists"}), 0);
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(2));

    OutputReader reader(output);
    std::vector<Line> lines;
    reader.Poll(Clock::now(), &lines);
    std::set<std::string> reported;
    for (const Line& l : lines)
        if (l.j.value("code", 0) == 106)
            reported.insert(l.j.value("mac", ""));
    EXPECT_EQ(reported.size(), size_t(kLimit));
    // Still one socket, and the receive thread keeps its queue drained.
    const std::vector<long> queues = PacketSocketQueues(veyra);
    ASSERT_EQ(queues.size(), 1u);
    EXPECT_LT(queues[0], 64 * 1024);
}

// A scan started on a second adapter while the receive thread reads the
// first (108 on one adapter, then 108 and 101 on another) ends the first
// session: one capture socket remains, on the second adapter, and the
// receive thread reads it (its devices are reported, its queue stays drained).
TEST_F(RefreshNetns, AScanOnAnotherAdapterEndsTheFirstSession) {
    const std::string second = "kl2a", secondPeer = "kl2b";
    ASSERT_TRUE(NetnsPair::Ip(net_->nsA(), {"link", "add", second, "type", "veth", "peer", "name",
                                            secondPeer, "netns", net_->nsB()}));
    ASSERT_TRUE(NetnsPair::Ip(net_->nsA(), {"addr", "add", "10.77.0.1/24", "dev", second}));
    ASSERT_TRUE(NetnsPair::Ip(net_->nsA(), {"link", "set", second, "up"}));
    ASSERT_TRUE(NetnsPair::Ip(net_->nsB(), {"link", "set", secondPeer, "up"}));
    int firstIndex = 0, secondIndex = 0;
    ASSERT_TRUE(NetnsPair::RunIn(net_->nsA(), [&] {
        firstIndex = int(if_nametoindex(net_->ifA().c_str()));
        secondIndex = int(if_nametoindex(second.c_str()));
    }));
    ASSERT_GT(secondIndex, 0);

    const std::string output = (dir_ / "palisand.jsonl").string();
    pid_t veyra = 0;
    ASSERT_NO_FATAL_FAILURE(StartVeyra(output, &veyra));

    auto boundTo = [&] {
        std::vector<int> ifaces;
        for (const PacketSocket& s : PacketSockets(veyra))
            ifaces.push_back(s.iface);
        return ifaces;
    };
    ASSERT_EQ(Veyractl({"scan-adapter", "{" + net_->ifA() + "}"}), 0);
    EXPECT_EQ(boundTo(), std::vector<int>{firstIndex});
    ASSERT_EQ(Veyractl({"scan-adapter", "{" + second + "}"}), 0);
    EXPECT_EQ(boundTo(), std::vector<int>{secondIndex}) << "the first session was left open";
    ASSERT_EQ(Veyractl({"scan-start"}), 0);
    EXPECT_EQ(boundTo(), std::vector<int>{secondIndex}) << "a second capture socket was opened";

    // 200 forged devices answer on the second adapter only.
    std::atomic<bool> stop{false};
    long sent = 0;
    std::string error;
    ASSERT_TRUE(NetnsPair::RunIn(net_->nsB(), [&] {
        sent = kelmora::devsim::SendFlood(
            {.interface = secondPeer, .devices = 200, .perSecond = 200}, &stop, &error);
    }));
    ASSERT_EQ(sent, 200) << error;
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));

    OutputReader reader(output);
    std::vector<Line> lines;
    reader.Poll(Clock::now(), &lines);
    std::set<std::string> reported;
    for (const Line& l : lines)
        if (l.j.value("code", 0) == 106)
            reported.insert(l.j.value("mac", ""));
    EXPECT_EQ(reported.size(), 200u) << "the receive thread does not read the second adapter";
    const std::vector<PacketSocket> sockets = PacketSockets(veyra);
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(sockets[0].iface, secondIndex);
    EXPECT_LT(sockets[0].queued, 64 * 1024);
}

}  // namespace
