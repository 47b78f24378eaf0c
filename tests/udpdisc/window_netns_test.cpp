// End to end in a private network: veyra runs hidden on side A of a veth pair,
// veyra-devsim answers on side B with link-layer and specific-type devices,
// and veyractl, listening as "Palisand", records the reports. Code 101 must
// list both kinds side by side, 103 must readdress a specific-type device (and
// only with its credential), the specifictype option must decide which of them
// are listed, and 102 must end the probes of both engines at once.
#include "netns.h"
#include "wait_for.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kelmora::netns::NetnsPair;
using namespace std::chrono_literals;

// One row serves both as the simulator's configuration and as the values the reports are checked
// against. MACs are written with dashes and capitals because they are also the keys under which
// reports are looked up.
struct Device {
    const char *mac, *ip, *mask, *gateway, *model, *version, *type;
};
// Texts as the reports must carry them.
const Device kFleet[] = {
    {"02-4B-4D-10-00-01", "192.168.10.11", "255.255.255.0", "192.168.10.1", "KM-R16", "3.1.4",
     "link"},
    {"02-4B-4D-10-00-02", "192.168.10.12", "255.255.255.0", "192.168.10.1", "KM-R8", "3.1.4",
     "link"},
    {"02-55-44-00-00-01", "192.168.50.11", "255.255.255.0", "192.168.50.1", "Tarvex-PX20", "4.2.1",
     "udp"},
    {"02-55-44-00-00-02", "172.16.5.20", "255.255.0.0", "172.16.0.1", "OEM-Switch-16", "1.0",
     "udp"},
};
// These repeat the MACs of the third and fourth fleet rows and must change with them; the tests
// compare their text.
const char* kTarvex = "02-55-44-00-00-01";
const char* kOem = "02-55-44-00-00-02";  // listed only with specifictype on

std::string FleetFile() {
    std::string text;
    for (const Device& d : kFleet) {
        text += std::string("[device]\nmac = ") + d.mac + "\nip = " + d.ip + "\nmask = " + d.mask +
                "\ngateway = " + d.gateway + "\nmodel = " + d.model + "\nversion = " + d.version +
                "\ntype = " + d.type + "\n";
        // Only this device gets a credential of its own, which is why a set request with the
        // program's default is refused by it and accepted by the other one.
        if (std::string(d.mac) == kOem)
            text += "credential = other-one\n";
        text += "\n";
    }
    return text;
}

// A file that does not exist yet reads as an empty string, so callers can poll for output before
// the writing process has created it.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Steps over the whole match, so overlapping matches are not counted. `what` must not be
    // empty, or the search would stay at the same position for ever.
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        ++n;
    return n;
}

class WindowUdpNetns : public ::testing::Test {
  protected:
    void SetUp() override {
        KELMORA_REQUIRE_ROOT();
        // The process id keeps the directories of test programs running at the same time apart.
        dir_ = fs::temp_directory_path() / ("kelmora-window-udp-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        WriteOptions(false);
        std::ofstream(dir_ / "fleet.ini") << FleetFile();
        // The environment and the option and fleet files have to be in place before the first
        // process is spawned. The offscreen platform lets Qt run without a display.
        setenv("KELMORA_HOME", dir_.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::string error;
        net_ = NetnsPair::Create({.addressA = "10.9.0.1/24", .addressB = "10.9.0.2/24"}, &error);
        ASSERT_TRUE(net_) << error;
        // No default route: the requests leave by the chosen adapter.

        events_ = dir_ / "devsim.jsonl";
        output_ = dir_ / "palisand.jsonl";
        ASSERT_GT(net_->Spawn(net_->nsB(),
                              {DEVSIM_PATH, "-i", net_->ifB(), "--fleet",
                               (dir_ / "fleet.ini").string(), "--events-json", events_.string()}),
                  0);
        // The listener is started and awaited before veyra, so that it is there to record from the
        // first report on. A spawn returns before the window exists, hence the wait after each.
        ASSERT_GT(net_->Spawn(net_->nsA(), {VEYRACTL_PATH, "listen", "--as", "Palisand", "--output",
                                            output_.string()}),
                  0);
        ASSERT_TRUE(WaitForWindow("Palisand"));
        ASSERT_GT(net_->Spawn(net_->nsA(), {VEYRA_PATH, "h"}), 0);
        ASSERT_TRUE(WaitForWindow("Kelmora")) << "veyra did not come up";
        // 101 scans the chosen adapter: choose it with 108, then stop that scan.
        ASSERT_EQ(Veyractl({"scan-adapter", "{" + net_->ifA() + "}"}), 0);
        // Each test thus begins with an adapter chosen and no scan running, but lines from this
        // short scan may already stand in the two logs.
        ASSERT_EQ(Veyractl({"scan-stop"}), 0);
    }
    void TearDown() override {
        // The namespaces go before the directory, whose files the spawned processes use. Errors in
        // removing it are ignored.
        net_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void WriteOptions(bool specifictype) {
        // Rewrites the whole file. The temporary stream closes at the end of the statement, so the
        // new options are on disk before the caller sends its next command.
        std::ofstream(dir_ / "scanconfig.ini")
            << "[SCANOPTION]\npacketinterval=1\nwarningtime=30\ndeletetime=60\nautostop=0\n"
            << "specifictype=" << (specifictype ? 1 : 0) << "\n";
    }

    int Veyractl(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {VEYRACTL_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        // Every command is a process of its own on side A, where veyra and the listener run. The
        // call blocks until it ends, and callers take 0 as success.
        return net_->Wait(net_->Spawn(net_->nsA(), argv));
    }
    bool WaitForWindow(const std::string& title) {
        auto up = [&] { return Veyractl({"--to", title, "exists"}) == 0; };
        return kelmora::netns::WaitFor(up, std::chrono::seconds(20),
                                       std::chrono::milliseconds(100));
    }

    // The 106 reports received after line `from`, by MAC (the last one wins).
    std::map<std::string, nlohmann::json> Reports(size_t from = 0) {
        std::map<std::string, nlohmann::json> byMac;
        std::istringstream in(ReadAll(output_));
        std::string line;
        for (size_t n = 0; std::getline(in, line); ++n) {
            // Parsing without exceptions turns a line that is still being written into a discarded
            // value. It fails the object check and is skipped, and the next poll reads the file
            // afresh.
            auto j = nlohmann::json::parse(line, nullptr, false);
            if (n >= from && j.is_object() && j.value("code", 0) == 106)
                byMac[j.value("mac", "")] = j;
        }
        return byMac;
    }
    // Counts finished lines only. With three of them it returns 3, and Reports(3) begins at the
    // fourth, including one that is half written now.
    size_t ReportLines() { return CountOf(ReadAll(output_), "\n"); }

    // Waits until the reports since `from` hold every MAC in `macs`.
    bool WaitForReports(size_t from, const std::vector<std::string>& macs) {
        // Eighty rounds with 100 ms of sleep give the reports about eight seconds.
        for (int i = 0; i < 80; ++i) {
            auto r = Reports(from);
            bool all = true;
            for (const auto& m : macs)
                all &= r.count(m) > 0;
            if (all)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    fs::path dir_, events_, output_;
    std::unique_ptr<NetnsPair> net_;
};

TEST_F(WindowUdpNetns, ScanStartListsBothKindsAndSpecifictypeDecidesTheOthers) {
    // The second pass changes the option while veyra keeps running, so the new value has to take
    // effect with the next scan start.
    for (bool specifictype : {false, true}) {
        SCOPED_TRACE(specifictype ? "specifictype on" : "specifictype off");
        WriteOptions(specifictype);
        // Taken before the scan starts, so that reports of an earlier pass cannot satisfy this
        // one.
        const size_t from = ReportLines();
        ASSERT_EQ(Veyractl({"scan-start"}), 0);
        std::vector<std::string> listed = {kFleet[0].mac, kFleet[1].mac, kTarvex};
        if (specifictype)
            listed.push_back(kOem);
        ASSERT_TRUE(WaitForReports(from, listed));
        std::this_thread::sleep_for(2500ms);  // two more refreshes
        const auto reports = Reports(from);
        // The equal count catches a device that should not be listed; the pause above gave it time
        // to appear.
        EXPECT_EQ(reports.size(), listed.size());
        for (const Device& d : kFleet) {
            SCOPED_TRACE(d.mac);
            auto it = reports.find(d.mac);
            if (std::string(d.mac) == kOem && !specifictype) {
                EXPECT_EQ(it, reports.end());
                continue;
            }
            // Must end the test on a missing report, as the iterator is dereferenced next.
            ASSERT_NE(it, reports.end());
            const auto& j = it->second;
            EXPECT_EQ(j.value("ip", ""), d.ip);
            EXPECT_EQ(j.value("mask", ""), d.mask);
            EXPECT_EQ(j.value("gateway", ""), d.gateway);
            EXPECT_EQ(j.value("model", ""), d.model);
            EXPECT_EQ(j.value("version", ""), d.version);
            // The length must be the same for link-layer and specific-type devices.
            EXPECT_EQ(j.value("length", 0), 896);
        }
        ASSERT_EQ(Veyractl({"scan-stop"}), 0);
    }
}

TEST_F(WindowUdpNetns, ScanStopEndsTheProbesOfBothEnginesAtOnce) {
    ASSERT_EQ(Veyractl({"scan-start"}), 0);
    ASSERT_TRUE(WaitForReports(0, {kFleet[0].mac, kTarvex}));
    // With one probe at once and one per second, a second and a half is enough for the two
    // expected below.
    std::this_thread::sleep_for(1500ms);
    ASSERT_EQ(Veyractl({"scan-stop"}), 0);
    const std::string atStop = ReadAll(events_);
    // The two kinds are counted apart, so an engine that goes on sending cannot hide behind one
    // that stopped. The counts cover the whole log, and what matters after the stop is that
    // neither grows: 2.5 seconds would have brought at least two more probes.
    const size_t probes = CountOf(atStop, R"("kind":"probe")");
    const size_t scans = CountOf(atStop, R"("kind":"scan")");
    EXPECT_GE(probes, 2u);  // one at once, one per second
    EXPECT_GE(scans, 2u);
    std::this_thread::sleep_for(2500ms);
    const std::string later = ReadAll(events_);
    EXPECT_EQ(CountOf(later, R"("kind":"probe")"), probes);
    EXPECT_EQ(CountOf(later, R"("kind":"scan")"), scans);
}

TEST_F(WindowUdpNetns, SpecificIpSetReaddressesOnlyWithTheDeviceCredential) {
    // Needed for the OEM device to be listed at all; without it the wait below would run out.
    WriteOptions(true);
    ASSERT_EQ(Veyractl({"scan-start"}), 0);
    ASSERT_TRUE(WaitForReports(0, {kTarvex, kOem}));
    // veyractl does not know the credential; veyra puts its setting in.
    ASSERT_EQ(Veyractl({"specific-ip-set", "--mac", kTarvex, "--ip", "10.1.2.3", "--mask",
                        "255.0.0.0", "--gateway", "10.0.0.254", "--model", "Tarvex-PX20"}),
              0);
    ASSERT_EQ(Veyractl({"specific-ip-set", "--mac", kOem, "--ip", "10.1.2.4", "--mask", "255.0.0.0",
                        "--gateway", "10.0.0.254", "--model", "OEM-Switch-16"}),
              0);
    // Waits up to five seconds and does not fail by itself. The check after it names the refusing
    // device's MAC and prints the log if it is missing.
    for (int i = 0; i < 50 && ReadAll(events_).find("udp_set_refused") == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    const std::string events = ReadAll(events_);
    EXPECT_NE(events.find(R"("event":"udp_set_refused","mac":"02-55-44-00-00-02")"),
              std::string::npos)
        << events;
    // Reports from before the request still carry the old address. Even later ones may, so the
    // loop polls until the newest shows 10.1.2.3.
    const size_t from = ReportLines();
    bool moved = false;
    for (int i = 0; i < 60 && !moved; ++i) {
        std::this_thread::sleep_for(100ms);
        auto r = Reports(from);
        // The count comes first because indexing a missing MAC would insert a null value, and
        // reading a member from that throws.
        moved = r.count(kTarvex) && r[kTarvex].value("ip", "") == "10.1.2.3";
    }
    ASSERT_TRUE(moved) << "the new address never showed";
    auto r = Reports(from);
    EXPECT_EQ(r[kTarvex].value("mask", ""), "255.0.0.0");
    EXPECT_EQ(r[kTarvex].value("gateway", ""), "10.0.0.254");
    // Asks for a fresh report of the refusing device, so that its old address is known to have
    // outlasted the request.
    ASSERT_TRUE(WaitForReports(from, {kOem}));
    EXPECT_EQ(Reports(from)[kOem].value("ip", ""), "172.16.5.20");

    // With the device's credential in the program's settings the same
    // command from the same sibling readdresses it.
    {
        // The block closes the stream, so the setting is written out before the permissions change
        // and the command is sent.
        std::ofstream settings(dir_ / "kelmora.ini");
        settings << "[Settings]\nSpecificCredential=other-one\n";
    }
    // Replaces the permissions: only the owner may read and write the file holding the credential.
    fs::permissions(dir_ / "kelmora.ini", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(Veyractl({"specific-ip-set", "--mac", kOem, "--ip", "10.1.2.4", "--mask", "255.0.0.0",
                        "--gateway", "10.0.0.254", "--model", "OEM-Switch-16"}),
              0);
    const size_t after = ReportLines();
    bool oemMoved = false;
    for (int i = 0; i < 60 && !oemMoved; ++i) {
        std::this_thread::sleep_for(100ms);
        auto now = Reports(after);
        oemMoved = now.count(kOem) && now[kOem].value("ip", "") == "10.1.2.4";
    }
    EXPECT_TRUE(oemMoved);
    // Even after an accepted request the simulator's log must not contain the credential in plain
    // text.
    EXPECT_EQ(ReadAll(events_).find("other-one"), std::string::npos);
    ASSERT_EQ(Veyractl({"scan-stop"}), 0);
}

}  // namespace
