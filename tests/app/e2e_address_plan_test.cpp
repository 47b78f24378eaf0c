// Address plans end to end in two namespaces: veyra runs hidden on side A,
// a veyra-devsim fleet answers on side B, and veyractl (side A) lists the
// devices and applies plans the way a technician's script does.
#include "core/journal_entries.h"
#include "devlink/address_plan.h"
#include "e2e_support.h"
#include "netns.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

using kelmora::netns::NetnsPair;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

using kelmora::e2e::CountRequests;
using kelmora::e2e::ReadJsonLines;
using kelmora::e2e::WaitFor;

constexpr int kIpSetRequest = 3;

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Four devices: 03 answers IP settings but keeps its address; 04 is in no plan.
constexpr char kFleet[] = R"(
[defaults]
mask = 255.255.255.0
gateway = 192.168.0.1
[device]
mac = 02:4B:4D:00:00:01
ip = 192.168.0.101
[device]
mac = 02:4B:4D:00:00:02
ip = 192.168.0.102
[device]
mac = 02:4B:4D:00:00:03
ip = 192.168.0.103
ip_set = ignore
[device]
mac = 02:4B:4D:00:00:04
ip = 192.168.0.104
)";

class AddressPlanEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        KELMORA_REQUIRE_ROOT();
        kelmora::e2e::RequireDevsimOrSkip(DEVSIM_PATH);
        dir_ = fs::temp_directory_path() / ("kelmora-plan-e2e-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        events_ = dir_ / "devsim.jsonl";
        // A refresh every second, and no auto stop during the test.
        WriteText(dir_ / "scanconfig.ini", "[SCANOPTION]\npacketinterval=1\nautostop=0\n");
        WriteText(dir_ / "fleet.ini", kFleet);
        ::setenv("KELMORA_HOME", dir_.c_str(), 1);
        // veyra's and veyractl's journal stays in the test's folder.
        ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
        std::string error;
        net_ = NetnsPair::Create({}, &error);
        ASSERT_TRUE(net_) << error;
    }
    void TearDown() override {
        net_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // veyractl in side A with its output in out_ and err_; returns its status.
    int Veyractl(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" >\"$OUT\" 2>\"$ERR\"",
                                      VEYRACTL_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        ::setenv("OUT", (dir_ / "out.txt").c_str(), 1);
        ::setenv("ERR", (dir_ / "err.txt").c_str(), 1);
        const int status = net_->Wait(net_->Spawn(net_->nsA(), argv));
        out_ = ReadText(dir_ / "out.txt");
        err_ = ReadText(dir_ / "err.txt");
        return status;
    }

    void StartVeyraAndFleet() {
        ASSERT_GT(net_->Spawn(net_->nsB(),
                              {DEVSIM_PATH, "--interface", net_->ifB(), "--fleet",
                               (dir_ / "fleet.ini").string(), "--events-json", events_.string()}),
                  0);
        ASSERT_GT(net_->Spawn(net_->nsA(), {VEYRA_PATH, "h"}), 0);
        ASSERT_TRUE(WaitFor([&] { return Veyractl({"exists"}) == 0; }, 30))
            << "veyra's window never appeared";
    }

    fs::path dir_;
    fs::path events_;
    std::unique_ptr<NetnsPair> net_;
    std::string out_, err_;
};

TEST_F(AddressPlanEndToEnd, BadPlanLinesAreReportedAndNothingIsAskedOfVeyra) {
    WriteText(dir_ / "plan.csv",
              "mac,ip,mask,gateway\n"
              "02-4B-4D-00-00-01,10.0.7.11,255.255.255.0,10.0.7.1\n"
              "02-4B-4D-00-00-02,10.0.7.11,255.255.255.0,10.0.7.1\n"
              "02-4B-4D-00-00-03,10.0.7.13,255.0.255.0,10.0.7.1\n");
    // No veyra runs: a plan with bad lines is refused before anything else.
    EXPECT_EQ(Veyractl({"plan", "apply", (dir_ / "plan.csv").string()}), 64);
    EXPECT_NE(err_.find("plan.csv:3: ip 10.0.7.11 is already planned on line 2"), std::string::npos)
        << err_;
    EXPECT_NE(err_.find("plan.csv:4: mask 255.0.255.0"), std::string::npos) << err_;
    EXPECT_NE(err_.find("nothing was sent"), std::string::npos) << err_;
}

TEST_F(AddressPlanEndToEnd, DevicesListPlanPreviewAndApply) {
    StartVeyraAndFleet();
    const std::string adapter = "{" + net_->ifA() + "}";

    // The list of one refresh, as CSV; the plan reader takes it back.
    ASSERT_EQ(Veyractl({"devices", "--csv", "--adapter", adapter, "--timeout", "120"}), 0) << err_;
    const auto listed = kelmora::devlink::ParseAddressPlan(out_);
    ASSERT_TRUE(listed.ok()) << out_;
    ASSERT_EQ(listed.entries.size(), 4u) << out_;
    EXPECT_EQ(listed.entries[0].mac, "02-4B-4D-00-00-01");
    EXPECT_EQ(kelmora::devlink::PlanAddressText(listed.entries[2].ip), "192.168.0.103");
    EXPECT_EQ(kelmora::devlink::PlanAddressText(listed.entries[3].gateway), "192.168.0.1");

    const std::string plan = (dir_ / "plan.csv").string();
    WriteText(plan,
              "mac,ip,mask,gateway\n"
              "02-4B-4D-00-00-01,10.0.7.11,255.255.255.0,10.0.7.1\n"
              "02-4B-4D-00-00-02,10.0.7.12,255.255.255.0,10.0.7.1\n"
              "02-4B-4D-00-00-03,10.0.7.13,255.255.255.0,10.0.7.1\n"
              "02-4B-4D-00-00-09,10.0.7.19,255.255.255.0,10.0.7.1\n");

    // A dry run previews and sends nothing.
    ASSERT_EQ(Veyractl({"plan", "apply", plan, "--dry-run"}), 0) << err_;
    EXPECT_NE(out_.find("192.168.0.101"), std::string::npos) << out_;
    EXPECT_NE(out_.find("not present"), std::string::npos) << out_;
    EXPECT_EQ(CountRequests(events_, {kIpSetRequest}), 0u);

    // Giving 01 the address that 04 (outside the plan) holds is refused.
    const std::string clash = (dir_ / "clash.csv").string();
    WriteText(clash,
              "mac,ip,mask,gateway\n"
              "02-4B-4D-00-00-01,192.168.0.104,255.255.255.0,192.168.0.1\n");
    EXPECT_EQ(Veyractl({"plan", "apply", clash}), 1);
    EXPECT_NE(err_.find("192.168.0.104 for 02-4B-4D-00-00-01 is held by 02-4B-4D-00-00-04"),
              std::string::npos)
        << err_;
    EXPECT_EQ(CountRequests(events_, {kIpSetRequest}), 0u);

    // The plan itself: two take their addresses, 03 keeps its own, 09 is absent.
    EXPECT_EQ(Veyractl({"plan", "apply", plan, "--json", "--timeout", "120"}), 1) << err_;
    std::map<std::string, std::string> result;
    json summary;
    for (const std::string& line : {out_}) {
        size_t start = 0;
        for (size_t nl; (nl = line.find('\n', start)) != std::string::npos; start = nl + 1) {
            json j = json::parse(line.substr(start, nl - start), nullptr, false);
            ASSERT_FALSE(j.is_discarded()) << line;
            if (j.contains("result") && j.contains("mac"))
                result[j["mac"]] = j["result"];
            if (j.value("command", "") == "plan apply")
                summary = j;
        }
    }
    EXPECT_EQ(result["02-4B-4D-00-00-01"], "applied") << out_;
    EXPECT_EQ(result["02-4B-4D-00-00-02"], "applied") << out_;
    EXPECT_EQ(result["02-4B-4D-00-00-03"], "did not take") << out_;
    EXPECT_EQ(result["02-4B-4D-00-00-09"], "not seen") << out_;
    EXPECT_EQ(summary.value("sent", 0), 3) << out_;
    EXPECT_EQ(summary.value("result", ""), "failed") << out_;

    // The requests reached exactly the three present devices; two changed.
    EXPECT_TRUE(WaitFor([&] { return CountRequests(events_, {kIpSetRequest}) >= 3; }, 30));
    EXPECT_EQ(CountRequests(events_, {kIpSetRequest}), 3u);
    std::map<std::string, std::string> changed;
    for (const auto& e : ReadJsonLines(events_))
        if (e.value("event", "") == "ip_set")
            changed[e.value("mac", "")] = e.value("ip", "");
    EXPECT_EQ(changed, (std::map<std::string, std::string>{{"02-4B-4D-00-00-01", "10.0.7.11"},
                                                           {"02-4B-4D-00-00-02", "10.0.7.12"}}));

    // veyractl's journal holds the plan once (the dry run and the refused
    // clash sent nothing): the file, its checksum and each step's outcome.
    std::vector<json> plans;
    for (const json& r : ReadJsonLines(dir_ / "state" / "kelmora" / "journal.jsonl"))
        if (r.value("type", "") == "plan_applied" && r.value("program", "") == "veyractl")
            plans.push_back(r);
    ASSERT_EQ(plans.size(), 1u);
    const json& record = plans[0];
    EXPECT_EQ(record["result"], "failed");
    EXPECT_EQ(record["details"]["file"], plan);
    EXPECT_EQ(record["details"]["sha256"], kelmora::core::FileSha256(plan));
    EXPECT_EQ(record["details"]["sent"], 3);
    std::map<std::string, std::string> steps;
    for (const json& step : record["details"]["steps"])
        steps[step["mac"]] = step["result"];
    EXPECT_EQ(steps, (std::map<std::string, std::string>{
                         {"02-4B-4D-00-00-01", result["02-4B-4D-00-00-01"]},
                         {"02-4B-4D-00-00-02", result["02-4B-4D-00-00-02"]},
                         {"02-4B-4D-00-00-03", result["02-4B-4D-00-00-03"]},
                         {"02-4B-4D-00-00-09", result["02-4B-4D-00-00-09"]}}))
        << record.dump();

    // The handover report of the same plant: its file, checksum and devices.
    const std::string html = (dir_ / "handover.html").string();
    ASSERT_EQ(Veyractl({"report", "--out", html, "--site", "Pump station 4", "--adapter", adapter,
                        "--timeout", "120"}),
              0)
        << err_;
    std::vector<json> reports;
    for (const json& r : ReadJsonLines(dir_ / "state" / "kelmora" / "journal.jsonl"))
        if (r.value("type", "") == "report")
            reports.push_back(r);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["details"]["file"], html);
    EXPECT_EQ(reports[0]["details"]["sha256"], kelmora::core::FileSha256(html));
    EXPECT_EQ(reports[0]["details"]["devices"], 4);
    EXPECT_EQ(reports[0]["details"]["site"], "Pump station 4");
    EXPECT_NE(ReadText(html).find("02-4B-4D-00-00-04"), std::string::npos);
}

// A mixed fleet under a scan with UDP discovery (code 101): the device
// reports do not say which device speaks which protocol, and each device
// takes its own request: the switch the IP-setting request, the
// specific-type device the UDP set request with its model.
TEST_F(AddressPlanEndToEnd, PlanReaddressesEachKindOfDeviceByItsOwnRequest) {
    WriteText(dir_ / "fleet.ini", R"(
[defaults]
mask = 255.255.255.0
gateway = 192.168.0.1
[device]
mac = 02:4B:4D:00:00:01
ip = 192.168.0.101
[device]
mac = 02:55:44:00:00:01
ip = 192.168.0.151
model = Tarvex-PX20
type = udp
)");
    StartVeyraAndFleet();
    // 101 scans the chosen adapter: choose it with 108, then start over with 101.
    ASSERT_EQ(Veyractl({"scan-adapter", "{" + net_->ifA() + "}"}), 0) << err_;
    ASSERT_EQ(Veyractl({"scan-stop"}), 0) << err_;
    ASSERT_EQ(Veyractl({"scan-start"}), 0) << err_;

    const std::string plan = (dir_ / "plan.csv").string();
    WriteText(plan,
              "mac,ip,mask,gateway\n"
              "02-4B-4D-00-00-01,10.0.7.11,255.255.255.0,10.0.7.1\n"
              "02-55-44-00-00-01,10.0.7.51,255.255.255.0,10.0.7.1\n");
    EXPECT_EQ(Veyractl({"plan", "apply", plan, "--json", "--timeout", "120"}), 0) << out_ << err_;
    std::map<std::string, std::string> result;
    size_t start = 0;
    for (size_t nl; (nl = out_.find('\n', start)) != std::string::npos; start = nl + 1) {
        json j = json::parse(out_.substr(start, nl - start), nullptr, false);
        if (j.is_object() && j.contains("result") && j.contains("mac"))
            result[j["mac"]] = j["result"];
    }
    EXPECT_EQ(result["02-4B-4D-00-00-01"], "applied") << out_;
    EXPECT_EQ(result["02-55-44-00-00-01"], "applied") << out_;
    std::map<std::string, std::string> udpSet;
    for (const auto& e : ReadJsonLines(events_))
        if (e.value("event", "") == "udp_ip_set")
            udpSet[e.value("mac", "")] = e.value("ip", "") + " " + e.value("model", "");
    EXPECT_EQ(udpSet,
              (std::map<std::string, std::string>{{"02-55-44-00-00-01", "10.0.7.51 Tarvex-PX20"}}));
    EXPECT_EQ(Veyractl({"scan-stop"}), 0);
}

}  // namespace
