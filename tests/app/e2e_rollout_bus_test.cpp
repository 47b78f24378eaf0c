// veyractl fw-update against a stand-in for veyra's window on the copy-data
// bus: the stand-in answers the rollout facts query (140) with 141 from a
// small model plant (one ring and two devices outside rings), takes each job
// (112) and walks its devices through downloading, writing, rebooting and
// Ready, sending their 114 reports. No network and no root: the titles are
// this process's own.
#include "app/copydata_records.h"
#include "core/journal_entries.h"
#include "core/rollout_facts.h"
#include "devlink/device_protocol.h"
#include "devlink/device_report.h"
#include "e2e_support.h"
#include "platform/copydata_bus.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Each test starts a FakeVeyra on its own thread, runs the command-line program as a child process
// to its end, stops the fake and only then checks what both sides recorded. Inside the fake, a job
// message does no more than stamp the addressed devices with a start time; status, silence, port
// links and version all follow from the time elapsed since then. The child sees that model in two
// ways: facts replies, sent when it asks, and status reports, pushed to its own title by the
// fake's loop. The fake's records have no lock, so Stop must come before they are read.
extern char** environ;

namespace {

using kelmora::e2e::ReadJsonLines;
using nlohmann::json;
namespace fs = std::filesystem;
namespace core = kelmora::core;
namespace platform = kelmora::platform;

constexpr const char* kNewVersion = "2.1.0.3";
constexpr const char* kFile = "image.bin";

// The process id keeps test processes that run side by side from answering on each other's titles;
// within one process the title for a given word stays the same.
std::string UniqueTitle(const char* what) {
    return std::string("test-rollout-") + what + "-" + std::to_string(::getpid());
}

// One switch of the model plant. After its job: downloading until 0.8 s
// (served whole at 0.8 s when it fetches), writing until 1.2 s, out (silent,
// its ring open) until 2.0 s, then Ready OK with the new version.
struct SimDevice {
    std::string mac, ip;
    // Ring 0 stands for a device outside rings; order only sorts the members within a ring and
    // need not be contiguous.
    int ring = 0, order = 0;
    bool master = false;
    bool inScan = true;        // false: a MAC that no device answers for
    bool fetches = true;       // false: takes the job but fetches nothing
    bool forgesReady = false;  // a forger answers "Ready OK" for it at every poll
    std::string version = "2.0.0";
    // Steady-clock seconds at which the job arrived; negative means no job yet.
    double jobAt = -1;
    // These limit a job to one half-way and one complete transfer record; Handle clears both when
    // a new job arrives.
    bool progressSent = false, completeSent = false;

    // The -1 for a device without a job lies below every threshold used here, so such a device
    // counts as neither out nor active and reports "Ready".
    double Age(double now) const { return jobAt < 0 ? -1 : now - jobAt; }
    // The upper bound is exclusive: a job stamped at 100.0 makes the device silent from 101.2 up
    // to, but not at, 102.0. A device that fetches nothing has nothing to write and so stays
    // reachable.
    bool Out(double now) const {
        const double t = Age(now);
        return fetches && t >= 1.2 && t < 2.0;
    }
    bool Active(double now) const { return jobAt >= 0 && (!fetches || Age(now) < 2.0); }
    // The thresholds are tested in rising order, so each return relies on the earlier ones having
    // failed. A forged answer comes first and hides the real state, even before any job.
    std::string Status(double now) const {
        if (forgesReady)
            return "Ready OK";
        const double t = Age(now);
        if (t < 0.1)
            return "Ready";
        if (!fetches)
            return "Downloading";
        if (t < 0.8)
            return "Downloading";
        if (t < 1.2)
            return "Writing";
        if (t < 1.4)
            return "Rebooting";
        return "Ready OK";
    }
};

// veyra's window as far as fw-update sees it.
class FakeVeyra {
  public:
    // The fleet is taken by value, so the test's own list keeps its starting versions while the
    // model changes its copy.
    FakeVeyra(std::vector<SimDevice> devices, bool answersQueries)
        : devices_(std::move(devices)), answers_(answersQueries) {}
    ~FakeVeyra() { Stop(); }

    // Returns only once the thread has tried to listen, so a child started afterwards does not
    // race the title's creation. The sibling title is stored before the thread starts because Step
    // reads it there.
    void Start(const std::string& title, const std::string& siblingTitle) {
        sibling_ = siblingTitle;
        // A local captured by reference is enough: Start waits for it to turn true, and the thread
        // does not touch it after that.
        std::atomic<bool> listening{false};
        thread_ = std::thread([this, title, &listening] {
            int err = 0;
            auto server = platform::CopyDataServer::Listen(
                title,
                [this](uint32_t, uint32_t code, const uint8_t* payload, size_t length) {
                    return Handle(code, payload, length);
                },
                &err);
            // Set even when listening failed, otherwise Start would wait forever; the thread then
            // ends and the fake stays mute.
            listening = true;
            if (!server)
                return;
            // Serving and stepping alternate on this one thread, so model times are only as fine
            // as a pass of this loop. The checks in Step therefore use "at least" and not
            // equality.
            while (!stop_) {
                server->ServePending(20);
                Step();
            }
        });
        while (!listening)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Can be called twice, by the test and again by the destructor, because a joined thread is no
    // longer joinable. The join is also what makes the thread's writes visible to the test.
    void Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

    // Read after Stop.
    std::vector<std::vector<std::string>> jobs;  // each job's targets
    // Every code received, including those Handle takes no action on, so a test can check that a
    // message was sent at all.
    std::set<uint32_t> codes;
    int queries = 0, scanNowQueries = 0;
    std::vector<std::string> overlaps;  // two members of a ring, or two outside rings, at once

  private:
    double Now() const { return core::SteadySeconds(); }

    // Returns 0 on all paths; answers travel as separate messages, not as the return value.
    int64_t Handle(uint32_t code, const uint8_t* payload, size_t length) {
        codes.insert(code);
        // A job of any other length is ignored, so a change to the record's layout on one side
        // shows up as missing jobs.
        if (code == kelmora::app::MSG_FW_JOB && length == sizeof(kelmora::app::FwJobRecord)) {
            auto job = std::make_unique<kelmora::app::FwJobRecord>();
            // Copied out because the payload is a plain byte pointer with no promise of alignment
            // for the record.
            std::memcpy(job.get(), payload, sizeof *job);
            std::vector<std::string> macs;
            for (uint32_t i = 0; i < job->targetCount; ++i)
                macs.push_back(kelmora::devlink::MacText(job->targets[i]));
            jobs.push_back(macs);
            for (SimDevice& d : devices_)
                for (const std::string& m : macs)
                    if (d.mac == m) {
                        // A repeated job restarts the device's timeline from zero. The version is
                        // left alone, so a device already updated stays on the new one.
                        d.jobAt = Now();
                        d.progressSent = d.completeSent = false;
                    }
        } else if (code == core::MSG_ROLLOUT_FACTS && answers_) {
            auto query =
                core::DecodeFactsQuery(std::string(reinterpret_cast<const char*>(payload), length));
            if (!query)
                return 0;
            ++queries;
            // Counted apart from the total so a test can tell that the child asked for an early
            // scan at least once.
            scanNowQueries += query->scanNow ? 1 : 0;
            const std::string reply = Reply(*query);
            // The reply goes to the title named in the query, not to the stored sibling title.
            platform::SendCopyData(query->replyTo, core::MSG_ROLLOUT_FACTS_REPLY,
                                   reinterpret_cast<const uint8_t*>(reply.data()), reply.size(), 0,
                                   5000);
        }
        return 0;
    }

    // Builds the facts from one reading of the clock, so links, silence and blocking state agree
    // within a reply.
    std::string Reply(const core::RolloutFactsQuery& query) {
        const double now = Now();
        core::RolloutFacts f;
        f.scanning = true;
        f.nowSec = now;
        for (const SimDevice& d : devices_) {
            if (!d.inScan)
                continue;
            core::RolloutDeviceFacts x;
            x.mac = d.mac;
            x.ip = d.ip;
            x.model = "KM-R8";
            x.version = d.version;
            x.location = "Hall 1";
            x.ringRole = d.ring > 0 ? (d.master ? 1 : 2) : 0;
            x.ringNo = d.ring;
            x.ringOrder = d.order;
            // A member's port A leads to the member before it, port B to the next.
            bool anyOut = false;
            // The test for a ring above 0 keeps devices outside rings from being treated as
            // members of one common ring.
            for (const SimDevice& o : devices_)
                anyOut |= o.ring == d.ring && d.ring > 0 && o.Out(now);
            // Outside rings Neighbour returns the device itself, so its links read as down just
            // while it is out.
            x.portALink = !Neighbour(d, -1).Out(now);
            x.portBLink = !Neighbour(d, +1).Out(now);
            // With the ring whole, the master blocks port A to break the loop; as soon as one
            // member is out it unblocks, so the others stay reachable the other way round.
            x.portABlocking = d.ring > 0 && d.master && !anyOut;
            // While out, the time last heard stays at the moment silence began: with a job at
            // 100.0, a query at 101.5 still gets 101.2, a silence of 0.3 s.
            x.heardSec = d.Out(now) ? d.jobAt + 1.2 : now;
            f.devices.push_back(x);
        }
        // Only records newer than the number the client passes are sent, so it can poll without
        // seeing a transfer twice.
        for (const core::RolloutTransfer& t : transfers_)
            if (t.seq > query.transfersSince)
                f.transfers.push_back(t);
        // The newest number overall, even when the filter above left nothing to send; 0 while
        // there are no transfers.
        f.nextSeq = transfers_.empty() ? 0 : transfers_.back().seq;
        return core::EncodeFacts(f);
    }

    // Finds the device by its address in memory, so it must be given an element of devices_; for a
    // copy the search fails and the copy itself comes back.
    const SimDevice& Neighbour(const SimDevice& d, int step) const {
        if (d.ring == 0)
            return d;
        std::vector<const SimDevice*> ring;
        for (const SimDevice& o : devices_)
            if (o.ring == d.ring)
                ring.push_back(&o);
        std::sort(ring.begin(), ring.end(),
                  [](const SimDevice* a, const SimDevice* b) { return a->order < b->order; });
        const int n = int(ring.size());
        // Adding n before the remainder keeps the index from going negative. With three members,
        // the one before index 0 is (0+3-1)%3 = 2, and the one after index 2 is (2+3+1)%3 = 0.
        for (int i = 0; i < n; ++i)
            if (ring[size_t(i)] == &d)
                return *ring[size_t((i + n + step) % n)];
        return d;
    }

    // Appends a fresh record each time instead of updating the earlier one, since a client that
    // has already read a number would not be sent it again.
    void Publish(const SimDevice& d, bool complete, double now) {
        core::RolloutTransfer t;
        t.seq = ++seq_;
        t.client = d.ip;
        t.file = kFile;
        t.ended = complete;
        t.complete = complete;
        t.total = (1 << 20) + 37;
        // The total is 1048613 bytes, so the half-way record shows 524306 after integer division.
        t.bytes = complete ? t.total : t.total / 2;
        t.atSec = now;
        transfers_.push_back(t);
    }

    // Advances the model, then checks for overlaps, then sends the status reports; the early
    // return for the poll interval must stay after the first two, which run on every pass.
    void Step() {
        const double now = Now();
        for (SimDevice& d : devices_) {
            if (d.jobAt < 0 || !d.fetches)
                continue;
            const double t = d.Age(now);
            // If a pass comes late, past 0.8 s, both records are published in this same pass,
            // still in order.
            if (t >= 0.3 && !d.progressSent) {
                d.progressSent = true;
                Publish(d, false, now);
            }
            if (t >= 0.8 && !d.completeSent) {
                d.completeSent = true;
                Publish(d, true, now);
            }
            // Repeated harmlessly on later passes. A facts reply served after 2.0 s but before
            // this runs still shows the old version for a device that is back.
            if (t >= 2.0)
                d.version = kNewVersion;
        }
        // What a schedule must never do.
        std::map<int, std::vector<std::string>> active;
        // Devices that fetch nothing are left out because they would count as active without end.
        // Ring 0 gathers all devices outside rings into one group, so the check suits runs that
        // allow one of those at a time.
        for (const SimDevice& d : devices_)
            if (d.inScan && d.fetches && d.Active(now))
                active[d.ring].push_back(d.mac);
        for (const auto& [ring, macs] : active)
            if (macs.size() > 1)
                overlaps.push_back("ring " + std::to_string(ring) + ": " + macs[0] + " " + macs[1]);
        // The status polls' answers, as veyra reports them, every 200 ms.
        if (now - lastPoll_ < 0.2)
            return;
        // Stamped with the pass's start, so the interval counts between passes and not from the
        // last send.
        lastPoll_ = now;
        for (const SimDevice& d : devices_) {
            // A device that is out gives no answer, as a rebooting switch would; a forged one
            // answers even then, and without a job.
            if (!d.forgesReady && (d.jobAt < 0 || d.Out(now)))
                continue;
            kelmora::app::FwStatusReport r{};
            std::snprintf(r.mac, sizeof r.mac, "%s", d.mac.c_str());
            std::snprintf(r.status, sizeof r.status, "%s", d.Status(now).c_str());
            platform::SendCopyData(sibling_, kelmora::app::MSG_FW_STATUS,
                                   reinterpret_cast<const uint8_t*>(&r), sizeof r, 0, 5000);
        }
    }

    std::vector<SimDevice> devices_;
    bool answers_;
    std::string sibling_;
    std::vector<core::RolloutTransfer> transfers_;
    uint64_t seq_ = 100;  // transfers of an earlier job come before
    double lastPoll_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The number is written in hex in the MAC but in decimal in the IP: 10 gives a MAC ending in 0A
// and an IP ending in 110. The MAC must be spelled as MacText does, since Handle compares the
// texts.
SimDevice Device(int n, int ring = 0, int order = 0, bool master = false) {
    SimDevice d;
    char mac[32];
    std::snprintf(mac, sizeof mac, "02-4B-4D-00-00-%02X", n);
    d.mac = mac;
    d.ip = "10.9.0." + std::to_string(100 + n);
    d.ring = ring;
    d.order = order;
    d.master = master;
    return d;
}

class RolloutOverTheBus : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kelmora-rollout-bus-" + std::to_string(::getpid()));
        // The folder name depends only on the process id, so a test that follows in the same
        // process must not find the previous one's output or journal.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "fw");
        kelmora::e2e::WriteBytes(
            dir_ / "fw" / kFile,
            kelmora::e2e::FirmwareImage(1 << 20, "@(#)Version: KM-R8 v2.1.0.3 rc1"));
    }
    void TearDown() override {
        // Positive only when FwUpdate gave up waiting. The child is killed and reaped before its
        // folder goes, so it cannot write there any more.
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        fs::remove_all(dir_);
    }

    fs::path Job(const std::vector<SimDevice>& targets) {
        std::vector<std::string> macs;
        for (const SimDevice& d : targets)
            macs.push_back(d.mac);
        const fs::path path = dir_ / "job.json";
        kelmora::e2e::WriteJob(path, macs, dir_ / "fw", kFile);
        return path;
    }

    // Runs veyractl fw-update to its end (at most `limitSec`), stdout and
    // stderr into files; the reports go to a data folder of the test's own.
    int FwUpdate(const std::vector<std::string>& extra, double limitSec) {
        std::vector<std::string> args{VEYRACTL_PATH, "fw-update", "--to",
                                      veyraTitle_,   "--as",      asTitle_};
        args.insert(args.end(), extra.begin(), extra.end());
        // Both XDG folders point into the test's folder, which keeps reports and journal out of
        // the user's own and lets the tests find them.
        child_ = kelmora::e2e::SpawnWithOutput(args,
                                               {"XDG_DATA_HOME=" + (dir_ / "data").string(),
                                                "XDG_STATE_HOME=" + (dir_ / "state").string()},
                                               dir_ / "out", dir_ / "err");
        if (child_ < 0)
            return -1;
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(limitSec * 1000));
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (::waitpid(child_, &status, WNOHANG) == child_) {
                // Forgotten once reaped, since the system may give the number to another process
                // that TearDown would then kill.
                child_ = -1;
                return kelmora::e2e::ExitCode(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -2;  // still running: TearDown ends it
    }
    std::string Text(const char* name) const {
        std::ifstream in(dir_ / name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    json Summary() const { return kelmora::e2e::LastJsonLine(dir_ / "out"); }

    fs::path dir_;
    pid_t child_ = -1;
    const std::string veyraTitle_ = UniqueTitle("veyra");
    const std::string asTitle_ = UniqueTitle("sibling");
};

TEST_F(RolloutOverTheBus, KeepRingsUpSendsEachTurnAsItsOwnJobAndVerifiesEveryDevice) {
    const std::vector<SimDevice> fleet{Device(1, 1, 1, true), Device(2, 1, 2), Device(3, 1, 3),
                                       Device(4), Device(5)};
    FakeVeyra veyra(fleet, true);
    veyra.Start(veyraTitle_, asTitle_);
    // Three ring members taken one by one need about 2 s each in the model, so the 60 s limit
    // leaves ample room.
    const int rc = FwUpdate(
        {"--json", "--at-a-time", "1", "--timeout", "10", "--job", Job(fleet).string()}, 60);
    veyra.Stop();
    ASSERT_EQ(rc, 0) << Text("out") << Text("err");

    const json summary = Summary();
    EXPECT_EQ(summary["result"], "ok") << summary.dump();
    // No policy was passed, so this pins the default as well.
    EXPECT_EQ(summary["policy"], "keep-rings-up");
    for (const SimDevice& d : fleet) {
        const json& t = summary["targets"][d.mac];
        EXPECT_EQ(t["state"], "Done") << d.mac << " " << t.dump();
        EXPECT_EQ(t["version_after"], kNewVersion) << d.mac;
        EXPECT_EQ(t["version_before"], "2.0.0") << d.mac;
        EXPECT_EQ(t["ip"], d.ip) << d.mac;
        EXPECT_EQ(t["ring"], d.ring > 0 ? json(d.ring) : json(nullptr)) << d.mac;
    }
    // One job per turn: the ring's members one at a time, the others one at
    // a time too (--at-a-time 1), never two of a ring out together.
    EXPECT_TRUE(veyra.overlaps.empty()) << veyra.overlaps.front();
    // The ring's three members cannot share a turn, which sets the least number of jobs; the two
    // other devices can ride along.
    ASSERT_GE(veyra.jobs.size(), 3u);
    std::map<std::string, int> sent;
    for (const auto& job : veyra.jobs) {
        EXPECT_LE(job.size(), 2u) << "one ring member and one device outside rings at most";
        for (const std::string& mac : job)
            ++sent[mac];
    }
    for (const SimDevice& d : fleet)
        EXPECT_EQ(sent[d.mac], 1) << d.mac;
    EXPECT_EQ(std::set<std::string>(veyra.jobs.front().begin(), veyra.jobs.front().end()),
              (std::set<std::string>{fleet[0].mac, fleet[3].mac}))
        << "the ring's first in ring order, beside the first device outside rings";
    EXPECT_TRUE(veyra.codes.count(kelmora::app::MSG_TFTP_START));
    EXPECT_GT(veyra.scanNowQueries, 0) << "a returning device asks for a scan soon";

    // --json: one line per change of a row, ending in Done for each.
    std::map<std::string, json> lastChange;
    // Later lines overwrite earlier ones, so what remains for each MAC is its final row.
    for (const json& line : ReadJsonLines(dir_ / "out"))
        if (line.contains("mac") && line.contains("served"))
            lastChange[line["mac"]] = line;
    for (const SimDevice& d : fleet) {
        EXPECT_EQ(lastChange[d.mac]["state"], "Done") << d.mac;
        EXPECT_EQ(lastChange[d.mac]["served"], lastChange[d.mac]["total"]) << d.mac;
    }

    // The report is named in the summary and on stderr, and holds each device.
    ASSERT_TRUE(summary["report"].is_string()) << summary.dump();
    const std::string report = summary["report"];
    EXPECT_EQ(fs::path(report).parent_path(), dir_ / "data" / "kelmora" / "reports");
    EXPECT_NE(Text("err").find("report: " + report), std::string::npos) << Text("err");
    std::ifstream in(report);
    // Parsing without exceptions gives a discarded value on bad input, which the next check turns
    // into a plain test failure.
    const json saved = json::parse(in, nullptr, false);
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved["policy"], "keep-rings-up");
    EXPECT_EQ(saved["devices"].size(), fleet.size());
    EXPECT_TRUE(fs::exists(fs::path(report).replace_extension(".csv")));

    // The journal holds the job with its image, each device's outcome, and
    // the report it links to.
    std::vector<json> jobs;
    for (const json& r : ReadJsonLines(dir_ / "state" / "kelmora" / "journal.jsonl"))
        if (r.value("type", "") == "firmware_job")
            jobs.push_back(r);
    ASSERT_EQ(jobs.size(), 1u);
    const json& record = jobs[0];
    EXPECT_EQ(record["program"], "veyractl");
    EXPECT_EQ(record["result"], "ok") << record.dump();
    EXPECT_EQ(record["details"]["report"], report) << record.dump();
    const std::string text = record["details"].dump();
    for (const SimDevice& d : fleet)
        EXPECT_NE(text.find(d.mac), std::string::npos) << d.mac << " in " << text;
    EXPECT_NE(text.find(kNewVersion), std::string::npos) << text;
    EXPECT_NE(text.find(core::FileSha256((dir_ / "fw" / kFile).string())), std::string::npos)
        << text;
}

// A forger answers "Ready OK" for a MAC no device has and for a device that
// never fetches: neither is done, and the run fails.
TEST_F(RolloutOverTheBus, AForgedReadyOkIsNotVerified) {
    SimDevice ghost = Device(9);
    // Left out of the facts but still a device of the model: after the job, Step publishes
    // transfers for it too. Neither those nor the forged status may count without a scan entry.
    ghost.inScan = false;
    ghost.forgesReady = true;
    SimDevice idle = Device(6);
    // The opposite case: present in the scan, but with no transfer and a version that stays at
    // 2.0.0.
    idle.fetches = false;
    idle.forgesReady = true;
    const std::vector<SimDevice> fleet{Device(1), ghost, idle};
    FakeVeyra veyra(fleet, true);
    veyra.Start(veyraTitle_, asTitle_);
    const int rc = FwUpdate(
        {"--json", "--policy", "all-at-once", "--timeout", "30", "--job", Job(fleet).string()}, 90);
    veyra.Stop();
    EXPECT_EQ(rc, 1) << Text("out") << Text("err");
    const json summary = Summary();
    EXPECT_EQ(summary["result"], "failed");
    // The honest device must still finish, which shows that the failures beside it do not spoil
    // its result.
    EXPECT_EQ(summary["targets"][fleet[0].mac]["state"], "Done") << summary.dump();
    for (const SimDevice* d : {&ghost, &idle}) {
        const json& t = summary["targets"][d->mac];
        EXPECT_EQ(t["state"], "Not verified") << d->mac << " " << t.dump();
        EXPECT_EQ(t["status"], "Ready OK");
        EXPECT_FALSE(t["reason"].get<std::string>().empty());
    }
    EXPECT_EQ(veyra.jobs.size(), 1u) << "all at once: one job";
    EXPECT_TRUE(summary["report"].is_string()) << "a failed run is reported too";
}

TEST_F(RolloutOverTheBus, AVeyraThatDoesNotAnswerTheQueryIsAClearError) {
    const std::vector<SimDevice> fleet{Device(1)};
    FakeVeyra veyra(fleet, false);
    veyra.Start(veyraTitle_, asTitle_);
    // Exit code 3 sets this apart from code 1 for a rollout that ran and failed; the 20 s limit is
    // only there to catch a hang.
    EXPECT_EQ(FwUpdate({"--timeout", "2", "--job", Job(fleet).string()}, 20), 3);
    veyra.Stop();
    EXPECT_NE(Text("err").find("veyra did not answer the rollout query"), std::string::npos)
        << Text("err");
    EXPECT_TRUE(veyra.jobs.empty()) << "no job without the facts";
}

}  // namespace
