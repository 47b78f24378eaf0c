// Each of veyractl's requests to veyra finds its record in the journal: the
// request, its device and settings, and what the bus said of it. A stand-in
// for veyra's window answers on the copy-data bus (no network, no root);
// veyractl runs with a state folder of the test's own.
#include "app/copydata_records.h"
#include "core/journal_entries.h"
#include "e2e_support.h"
#include "platform/copydata_bus.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The environment block of this process, as POSIX names it; unistd.h does not declare it unless
// GNU extensions are on, hence the declaration here.
extern char** environ;

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace platform = kelmora::platform;

// veyra's window as far as a request sees it: it takes every message.
class StandInWindow {
  public:
    // The constructor returns only after Listen has been tried, so a request started on the next
    // line cannot run ahead of its window. When Listen gives no server the flag still goes up and
    // the thread ends, which keeps the wait below from lasting forever.
    explicit StandInWindow(const std::string& title) {
        // The thread holds a reference to this local. It stays alive long enough because the
        // constructor leaves only after the flag is set, and the thread does not touch it again.
        std::atomic<bool> listening{false};
        thread_ = std::thread([this, title, &listening] {
            auto server = platform::CopyDataServer::Listen(
                title, [this](uint32_t, uint32_t code, const uint8_t*, size_t) {
                    // Codes are kept in order of arrival, which the first test compares with the
                    // order of its own table.
                    codes_.push_back(code);
                    return int64_t(1);
                });
            listening = true;
            if (!server)
                return;
            // The loop looks at stop_ between two calls of ServePending, so the destructor's join
            // waits for the current call to return.
            while (!stop_)
                server->ServePending(20);
        });
        while (!listening)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~StandInWindow() {
        // The flag must be set before the join, or the serving loop would never end and the join
        // would hang.
        stop_ = true;
        thread_.join();
    }
    // Read after the request's answer.
    std::vector<uint32_t> codes() const { return codes_; }

  private:
    std::atomic<bool> stop_{false};
    std::vector<uint32_t> codes_;
    std::thread thread_;
};

class VeyractlJournal : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps two runs on one machine out of each other's folder; what an earlier
        // process with the same id left behind is removed before the folder is made.
        dir_ =
            fs::temp_directory_path() / ("kelmora-veyractl-journal-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "fw");
        kelmora::e2e::WriteBytes(
            dir_ / "fw" / "image.bin",
            kelmora::e2e::FirmwareImage(1 << 20, "@(#)Version: KM-R8 v2.1.0.3 rc1"));
        // The job's two targets, its folder and its one file are the values the "fw-job" entry of
        // the table below expects back in the record.
        kelmora::e2e::WriteJob(dir_ / "job.json", {"02-4B-4D-00-00-01", "02-4B-4D-00-00-02"},
                               dir_ / "fw", "image.bin");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // veyractl with `args` to its end, its journal in the test's folder.
    int Veyractl(std::vector<std::string> args) {
        // The program's path goes first, where a spawned process has its argv[0]; the callers give
        // only the words after it.
        args.insert(args.begin(), VEYRACTL_PATH);
        // XDG_STATE_HOME points into the test's folder, which is why Journal() looks under
        // state/kelmora. Both output streams go to files that Text() can print when a run fails.
        const pid_t pid = kelmora::e2e::SpawnWithOutput(
            args, {"XDG_STATE_HOME=" + (dir_ / "state").string(), "KELMORA_HOME=" + dir_.string()},
            dir_ / "out", dir_ / "err");
        // -1 is neither of the exit codes the tests expect (0 and 2), so a failed spawn fails the
        // check at the call.
        if (pid < 0)
            return -1;
        int status = 0;
        ::waitpid(pid, &status, 0);
        return kelmora::e2e::ExitCode(status);
    }
    std::string Text(const char* name) const {
        std::ifstream in(dir_ / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<json> Journal() const {
        return kelmora::e2e::ReadJsonLines(dir_ / "state" / "kelmora" / "journal.jsonl");
    }

    fs::path dir_;
    const std::string title_ = "test-veyractl-journal-" + std::to_string(::getpid());
};

TEST_F(VeyractlJournal, EachRequestIsRecordedWithWhatTheBusSaid) {
    const std::string job = (dir_ / "job.json").string();
    // The MAC is given in lower case while the records are expected in upper case, so the
    // comparison also covers the journal's spelling of a device.
    const std::vector<std::string> address{"--mac",  "02-4b-4d-00-00-01", "--ip",      "10.0.0.99",
                                           "--mask", "255.255.255.0",     "--gateway", "10.0.0.1"};
    // Takes the first list by value and appends the second, so the shared address arguments and
    // the later --to pair can be added without changing the table's own lists.
    auto with = [&](std::vector<std::string> head, const std::vector<std::string>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    struct Path {
        std::vector<std::string> args;
        uint32_t code;
        const char* type;
        const char* device;  // the record's device; empty: none
        json details;        // a part of the record's details
    } paths[] = {
        {with({"ip-set", "--source-mac", "02-00-00-00-00-AA"}, address),
         kelmora::app::MSG_IP_SET,
         "ip_set",
         "02-4B-4D-00-00-01",
         {{"ip", "10.0.0.99"}, {"gateway", "10.0.0.1"}}},
        {with({"ip-set-net"}, address),
         kelmora::app::MSG_IP_SET_NET,
         "ip_set",
         "02-4B-4D-00-00-01",
         {{"ip", "10.0.0.99"}, {"mask", "255.255.255.0"}}},
        {with({"specific-ip-set", "--model", "KM-R8"}, address),
         kelmora::app::MSG_SPECIFIC_IP_SET,
         "ip_set",
         "02-4B-4D-00-00-01",
         {{"ip", "10.0.0.99"}, {"model", "KM-R8"}}},
        {{"addr-pair", "--dest", "02-4b-4d-00-00-01", "--first", "02-4B-4D-00-00-02", "--second",
          "02-4B-4D-00-00-03"},
         kelmora::app::MSG_ADDR_PAIR,
         "addr_pair",
         "02-4B-4D-00-00-01",
         {{"first", "02-4B-4D-00-00-02"}, {"second", "02-4B-4D-00-00-03"}}},
        {{"fw-job", "--job", job},
         kelmora::app::MSG_FW_JOB,
         "firmware_sent",
         "",
         {{"targets", {"02-4B-4D-00-00-01", "02-4B-4D-00-00-02"}},
          {"files", {"image.bin"}},
          {"directory", (dir_ / "fw").string()}}},
        {{"tftp-start"}, kelmora::app::MSG_TFTP_START, "tftp_start", "", json::object()},
        {{"send", "0x8C", "--hex", "0102ff"}, 0x8C, "raw_send", "", {{"length", 3}}},
    };
    StandInWindow window(title_);
    for (const Path& p : paths) {
        SCOPED_TRACE(p.args.front());
        // The journal grows over the loop, so each request is judged by the difference: exactly
        // one more record, and that one is the last.
        const size_t before = Journal().size();
        ASSERT_EQ(Veyractl(with(p.args, {"--to", title_})), 0) << Text("out") << Text("err");
        const auto records = Journal();
        ASSERT_EQ(records.size(), before + 1);
        const json& r = records.back();
        EXPECT_EQ(r["type"], p.type) << r.dump();
        EXPECT_EQ(r["category"], "change");
        EXPECT_EQ(r["program"], "veyractl");
        EXPECT_EQ(r["result"], "ok");
        // value() gives "" when the record has no device, which lets the entries with an empty
        // device share this check.
        EXPECT_EQ(r.value("device", ""), p.device) << r.dump();
        EXPECT_EQ(r["details"]["code"], p.code);
        EXPECT_EQ(r["details"]["to"], title_);
        // Only the details named in the table are compared; a record may hold more. For
        // "tftp-start" the object is empty and the loop does nothing.
        for (const auto& [key, value] : p.details.items())
            EXPECT_EQ(r["details"][key], value) << key << " in " << r.dump();
    }
    std::vector<uint32_t> sent;
    for (const Path& p : paths)
        sent.push_back(p.code);
    // The other side of the same requests: the window got these codes once each and in this order,
    // so no record stands for a message that was never sent.
    EXPECT_EQ(window.codes(), sent);
}

// A request that found no window is recorded as such, not as done.
TEST_F(VeyractlJournal, ARequestWithoutAWindowIsRecordedAsNotDelivered) {
    // Nobody listens under this title. The run must end with 2 and still leave its record.
    EXPECT_EQ(Veyractl({"tftp-start", "--to", title_ + "-absent"}), 2);
    const auto records = Journal();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["type"], "tftp_start");
    EXPECT_EQ(records[0]["result"], "no window") << records[0].dump();
}

// The report's record names its file with the HTML's checksum, and the
// journal's head the report shows is the record before it.
TEST_F(VeyractlJournal, AReportIsRecordedWithItsFileAndChecksum) {
    StandInWindow window(title_);
    ASSERT_EQ(Veyractl({"tftp-start", "--to", title_}), 0);
    const std::string html = (dir_ / "handover.html").string();
    ASSERT_EQ(Veyractl({"report", "--offline", "--out", html, "--site", "Hall B"}), 0);
    const auto records = Journal();
    // Two runs, two records in a fresh folder: the TFTP start and then the report.
    ASSERT_EQ(records.size(), 2u);
    const json& r = records.back();
    EXPECT_EQ(r["type"], "report");
    EXPECT_EQ(r["details"]["file"], html);
    EXPECT_EQ(r["details"]["sha256"], kelmora::core::FileSha256(html));
    EXPECT_EQ(r["details"]["site"], "Hall B");
    // The TFTP start is the one change counted; the report's own record is not among them.
    EXPECT_EQ(r["details"]["changes"], 1) << r.dump();
    EXPECT_EQ(r["details"]["chain"], "whole");
}

}  // namespace
