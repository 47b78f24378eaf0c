// Firmware updates and readdressing end to end in two network namespaces:
// veyra runs hidden on side A (10.9.0.1), a veyra-devsim fleet with firmware
// devices answers on side B (10.9.0.2), and veyractl plays the sibling on
// side A. The devices fetch the image over TFTP from the program's built-in
// server on port 69, out of the folder the job names.
#include "app/copydata_records.h"
#include "e2e_support.h"
#include "netns.h"
#include "platform/copydata_bus.h"

#include <gtest/gtest.h>
#include <zlib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

using kelmora::netns::NetnsPair;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The last one fetches as a newer boot loader does: large blocks, a window of 16.
const char* kGood[] = {"02-4B-4D-00-00-01", "02-4B-4D-00-00-02", "02-4B-4D-00-00-03",
                       "02-4B-4D-00-00-05"};
const char* kFailsWriting = "02-4B-4D-00-00-04";

using kelmora::e2e::CountRequests;
using kelmora::e2e::ReadJsonLines;
using kelmora::e2e::WaitFor;

// The statuses each device reported in code 114, in order.
std::map<std::string, std::vector<std::string>> StatusesByMac(const fs::path& reports) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& r : ReadJsonLines(reports))
        if (r.value("code", 0) == 114)
            out[r.value("mac", "")].push_back(r.value("status", ""));
    return out;
}

class FirmwareEndToEnd : public kelmora::e2e::ProgramAndFleetTest {
  protected:
    FirmwareEndToEnd()
        : ProgramAndFleetTest("kelmora-fw-e2e", {VEYRA_PATH, VEYRACTL_PATH, DEVSIM_PATH}) {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ProgramAndFleetTest::SetUp());
        // The scan (and with it the status polls) runs until it is stopped.
        std::ofstream(dir_ / "scanconfig.ini") << "[SCANOPTION]\nautostop=0\n";
        image_ = kelmora::e2e::FirmwareImage(1 << 20, "@(#)Version: KM-R8 v2.1.0.3 rc1");
        kelmora::e2e::WriteBytes(dir_ / "fw" / "image.bin", image_);
        std::ofstream(dir_ / "fleet.ini") << "[defaults]\n"
                                             "fw_write_ms=1200\n"
                                             "fw_reboot_ms=1500\n"
                                             "fw_new_version=2.1.0.3\n"
                                             "[generate]\n"
                                             "count=3\n"
                                             "mac_base=02:4B:4D:00:00:01\n"
                                             "ip_base=10.9.0.101\n"
                                             "[device]\n"
                                             "mac=02:4B:4D:00:00:04\n"
                                             "ip=10.9.0.104\n"
                                             "fw_file_outcome=image.bin=fail-write\n"
                                             "[device]\n"
                                             "mac=02:4B:4D:00:00:05\n"
                                             "ip=10.9.0.105\n"
                                             "fw_blksize=1428\n"
                                             "fw_windowsize=16\n";
    }
    pid_t Listen() {
        const pid_t pid = net_->Spawn(net_->nsA(), {VEYRACTL_PATH, "listen", "--as", "Palisand",
                                                    "--output", reports_.string()});
        EXPECT_TRUE(WaitFor([&] { return Veyractl({"exists", "--to", "Palisand"}) == 0; }, 10));
        return pid;
    }

    fs::path reports_;
    std::vector<uint8_t> image_;
};

TEST_F(FirmwareEndToEnd, JobReadressingAndStatusReportsReachTheSibling) {
    events_ = dir_ / "devsim.jsonl";
    reports_ = dir_ / "reports.jsonl";
    StartFleetAndProgram(dir_ / "fleet.ini");
    const pid_t listener = Listen();
    ASSERT_EQ(Veyractl({"scan-adapter", net_->ifA()}), 0);
    ASSERT_EQ(Veyractl({"tftp-start"}), 0);

    // fw-job inspects the image first and prints what the library found.
    const fs::path inspected = dir_ / "fw-job.out";
    ASSERT_EQ(
        Veyractl({"fw-job", "--job",
                  Job("good.json", {kGood[0], kGood[1], kGood[2], kGood[3]}, "image.bin").string()},
                 inspected),
        0);
    const auto lines = ReadJsonLines(inspected);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].value("cpu_type", 0), 176);
    EXPECT_EQ(lines[0].value("name", ""), "KM-R8");
    EXPECT_EQ(lines[0].value("version", ""), "2.1.0.3");

    auto readyOk = [&] {
        auto byMac = StatusesByMac(reports_);
        for (const char* mac : kGood)
            if (byMac[mac].empty() || byMac[mac].back() != "Ready OK")
                return false;
        return true;
    };
    ASSERT_TRUE(WaitFor(readyOk, 60)) << "reports: " << json(StatusesByMac(reports_)).dump();
    for (const char* mac : kGood) {
        auto seq = StatusesByMac(reports_)[mac];
        const auto at = [&](const char* s) { return std::find(seq.begin(), seq.end(), s); };
        EXPECT_TRUE(at("Writing") < at("Rebooting") && at("Rebooting") < at("Ready OK"))
            << mac << ": " << json(seq).dump();
        for (const auto& s : seq)
            EXPECT_EQ(s.find("Fail"), std::string::npos) << mac << ": " << s;
    }
    // Each device received the image whole, through the server on port 69.
    const uint32_t crc = uint32_t(crc32(0, image_.data(), uInt(image_.size())));
    size_t files = 0;
    for (const auto& e : ReadJsonLines(events_)) {
        if (e.value("event", "") != "fw_file")
            continue;
        ++files;
        EXPECT_TRUE(e.value("ok", false)) << e.dump();
        EXPECT_EQ(e.value("bytes", 0u), image_.size());
        EXPECT_EQ(e.value("crc32", 0u), crc);
        const bool windowed = e.value("mac", "") == kGood[3];
        EXPECT_EQ(e.value("blksize", 0), windowed ? 1428 : 512);
        EXPECT_EQ(e.value("windowsize", 0), windowed ? 16 : 1);
    }
    EXPECT_EQ(files, 4u);
    // After the reboot the devices report their new version.
    EXPECT_TRUE(WaitFor(
        [&] {
            for (const auto& r : ReadJsonLines(reports_))
                if (r.value("code", 0) == 106 && r.value("mac", "") == kGood[0] &&
                    r.value("version", "") == "2.1.0.3")
                    return true;
            return false;
        },
        15));

    // A file the folder does not hold: the device reports Downloading Fail.
    ASSERT_EQ(Veyractl({"fw-job", "--force", "--job",
                        Job("missing.json", {kFailsWriting}, "missing.bin").string()}),
              0);
    EXPECT_TRUE(WaitFor(
        [&] {
            auto seq = StatusesByMac(reports_)[kFailsWriting];
            return !seq.empty() && seq.back() == "Downloading Fail";
        },
        30))
        << json(StatusesByMac(reports_)[kFailsWriting]).dump();

    // 105 and 302 with the same kind of address change two devices; the new
    // addresses show in their next device reports.
    const auto a = net_->macA();
    char source[18];
    std::snprintf(source, sizeof source, "%02X-%02X-%02X-%02X-%02X-%02X", a[0], a[1], a[2], a[3],
                  a[4], a[5]);
    ASSERT_EQ(Veyractl({"ip-set", "--mac", kGood[0], "--ip", "10.9.0.51", "--mask", "255.255.255.0",
                        "--gateway", "10.9.0.1", "--source-mac", source}),
              0);
    ASSERT_EQ(Veyractl({"ip-set-net", "--mac", kGood[1], "--ip", "10.9.0.52", "--mask",
                        "255.255.255.0", "--gateway", "10.9.0.1"}),
              0);
    auto reportsIp = [&](const char* mac, const char* ip) {
        for (const auto& r : ReadJsonLines(reports_))
            if (r.value("code", 0) == 106 && r.value("mac", "") == mac && r.value("ip", "") == ip)
                return true;
        return false;
    };
    EXPECT_TRUE(WaitFor([&] { return reportsIp(kGood[0], "10.9.0.51"); }, 15));
    EXPECT_TRUE(WaitFor([&] { return reportsIp(kGood[1], "10.9.0.52"); }, 15));

    // 113 reaches the device as ADDR_PAIR_REQ with its addresses and word.
    ASSERT_EQ(Veyractl({"addr-pair", "--dest", kGood[2], "--first", "02-00-00-00-00-0A", "--second",
                        "02-00-00-00-00-0B", "--word", "0x04030201"}),
              0);
    EXPECT_TRUE(WaitFor(
        [&] {
            for (const auto& e : ReadJsonLines(events_))
                if (e.value("event", "") == "addr_pair" && e.value("to", "") == kGood[2] &&
                    e.value("first", "") == "02-00-00-00-00-0A" &&
                    e.value("word", "") == "01020304")
                    return true;
            return false;
        },
        10));
    ::kill(listener, SIGTERM);
    net_->Wait(listener);

    // fw-update does the whole update itself: 0 on the good devices ...
    const fs::path summary = dir_ / "fw-update.out";
    EXPECT_EQ(Veyractl({"fw-update", "--json", "--timeout", "20", "--job",
                        Job("again.json", {kGood[2]}, "image.bin").string()},
                       summary),
              0);
    auto last = ReadJsonLines(summary);
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.back().value("result", ""), "ok") << last.back().dump();
    // Done means served whole to the device's own address and back with the image's version.
    EXPECT_EQ(last.back()["targets"][kGood[2]].value("state", ""), "Done");
    EXPECT_EQ(last.back()["targets"][kGood[2]].value("version_after", ""), "2.1.0.3");
    // ... and not 0 when one device fails.
    EXPECT_EQ(Veyractl({"fw-update", "--json", "--timeout", "20", "--job",
                        Job("mixed.json", {kGood[0], kFailsWriting}, "image.bin").string()},
                       summary),
              1);
    last = ReadJsonLines(summary);
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.back()["targets"][kFailsWriting].value("status", ""), "Writing Fail")
        << last.back().dump();
    EXPECT_EQ(last.back()["targets"][kFailsWriting].value("state", ""), "Failed");
    // Verified by the scan answer after its reboot, perhaps before its Ready OK came.
    EXPECT_EQ(last.back()["targets"][kGood[0]].value("state", ""), "Done") << last.back().dump();
}

TEST_F(FirmwareEndToEnd, RejectedImagesAndBadJobFilesStopVeyractl) {
    std::ofstream(dir_ / "fw" / "short.bin") << "too short to be an image";
    // No program runs here: nothing is sent, whatever the outcome.
    EXPECT_EQ(Veyractl({"fw-job", "--job", Job("short.json", {kGood[0]}, "short.bin").string()}),
              3);
    std::ofstream(dir_ / "bad.json") << R"({"targets": ["02-4B-4D-00-00-01"], "directory": 5})";
    EXPECT_EQ(Veyractl({"fw-job", "--job", (dir_ / "bad.json").string()}), 64);
    std::ofstream(dir_ / "bad2.json")
        << R"({"targets": ["02-4B-4D-00-00-01"], "items": [{"type": "one", "file": "a"}]})";
    EXPECT_EQ(Veyractl({"fw-job", "--job", (dir_ / "bad2.json").string()}), 64);
    EXPECT_EQ(Veyractl({"ip-set", "--mac", kGood[0], "--ip", "10.0.0.1", "--mask", "255.0.0.0",
                        "--gateway", "10.0.0.254"}),
              64);
}

// A sibling that answers the first device report of a scan start with a
// stop: the stop runs inside the start, and the start must not start the
// status poll (timer 4) afterwards.
TEST_F(FirmwareEndToEnd, StopSentWhileTheStartDeliversItsFirstReportWins) {
    events_ = dir_ / "devsim.jsonl";
    StartFleetAndProgram(dir_ / "fleet.ini");
    // The fleet must already be in the map when the scan's first refresh runs:
    // a first scan fills it, and a stop keeps the map.
    ASSERT_EQ(Veyractl({"scan-adapter", net_->ifA()}), 0);
    ASSERT_TRUE(WaitFor([&] { return CountRequests(events_, {1}) > 0; }, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(Veyractl({"scan-stop"}), 0);

    std::atomic<int> reportsSeen{0};
    std::atomic<bool> done{false};
    std::thread sibling([&] {
        NetnsPair::RunIn(net_->nsA(), [&] {
            int err = 0;
            auto server = kelmora::platform::CopyDataServer::Listen(
                "Palisand",
                [&](uint32_t, uint32_t code, const uint8_t*, size_t) -> int64_t {
                    if (code == 106 && reportsSeen++ == 0)
                        kelmora::platform::SendCopyData("Kelmora", 102, nullptr, 0, 0, 10000);
                    return 0;
                },
                &err);
            ASSERT_TRUE(server) << err;
            while (!done) {
                pollfd p{server->NotifyFd(), POLLIN, 0};
                if (::poll(&p, 1, 100) > 0)
                    server->ServePending();
            }
        });
    });
    ASSERT_TRUE(WaitFor([&] { return Veyractl({"exists", "--to", "Palisand"}) == 0; }, 10));
    ASSERT_EQ(Veyractl({"scan-adapter", net_->ifA()}), 0);
    // 108 returns after its first refresh: the stop came inside the start.
    ASSERT_GT(reportsSeen, 0) << "no device report during the start's first refresh";
    // A scan started with 101 polls nothing: any status poll now comes from a
    // timer 4 that the stopped start left running.
    ASSERT_EQ(Veyractl({"scan-start"}), 0);
    ASSERT_TRUE(WaitFor([&] { return CountRequests(events_, {1}) > 2; }, 10));
    const size_t polls = CountRequests(events_, {65});
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(CountRequests(events_, {65}), polls) << "the status poll kept running after the stop";
    ASSERT_EQ(Veyractl({"scan-stop"}), 0);
    done = true;
    sibling.join();
}

}  // namespace
