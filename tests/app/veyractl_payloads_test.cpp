#include "core/firmware_update_tracker.h"
#include "tools/veyractl/payloads.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kelmora;
using namespace kelmora::veyractl;

TEST(VeyractlPayloads, ParsesMacsAndAddresses) {
    struct {
        const char* text;
        bool ok;
    } macs[] = {{"00-1A-2B-3C-4D-5E", true},  {"00:1a:2b:3c:4d:5e", true},
                {"00-1A:2B-3C-4D-5E", false}, {"00-1A-2B-3C-4D", false},
                {"00-1A-2B-3C-4D-5G", false}, {"", false}};
    for (auto m : macs)
        EXPECT_EQ(ParseMac(m.text).has_value(), m.ok) << m.text;
    EXPECT_EQ((*ParseMac("00-1A-2B-3C-4D-5E"))[5], 0x5E);
    EXPECT_EQ(ParseIpv4("192.168.1.10"), 0xC0A8010Au);
    EXPECT_FALSE(ParseIpv4("192.168.1"));
    EXPECT_FALSE(ParseIpv4("192.168.1.256"));
    EXPECT_EQ(AdapterText("eth0"), "{eth0}");
    EXPECT_EQ(AdapterText("{eth0}"), "{eth0}");
}

TEST(VeyractlPayloads, RecordsHoldTheirFieldsInTheirByteOrder) {
    AddressSet a;
    a.mac = *ParseMac("00-1A-2B-3C-4D-5E");
    a.ip = 0xC0A8010A;
    a.mask = 0xFFFFFF00;
    a.gateway = 0xC0A80101;
    auto net = BuildIpSetNet(a);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&net);
    EXPECT_EQ(bytes[12], 192);  // network order: first octet first
    EXPECT_EQ(bytes[15], 10);
    auto host = BuildIpSet(a, *ParseMac("02-00-00-00-00-09"), 3);
    bytes = reinterpret_cast<const uint8_t*>(&host);
    EXPECT_EQ(bytes[48], 10);  // host order, little-endian
    EXPECT_EQ(bytes[29], 0x09);
    EXPECT_EQ(host.rowCount, 3u);
    auto specific = BuildSpecificSet(a, std::string(40, 'x'));
    EXPECT_EQ(std::strlen(specific.model), 30u);  // 30 characters and the zero
}

TEST(VeyractlPayloads, FirmwareJobFromJsonChecksItsLimits) {
    std::string error;
    auto job =
        BuildFwJob(nlohmann::json::parse(R"({"targets":["00-1A-2B-3C-4D-5E","02-00-00-00-00-01"],
        "directory":"/srv/fw","items":[{"type":1,"file":"a.bin"},{"type":2,"file":"b.bin"}]})"),
                   &error);
    ASSERT_TRUE(job) << error;
    EXPECT_EQ(job->targetCount, 2u);
    EXPECT_EQ(job->targets[1][5], 0x01);
    EXPECT_EQ(job->itemCount, 2u);
    EXPECT_EQ(job->items[1].type, 2u);
    EXPECT_STREQ(job->items[0].directory, "/srv/fw");
    EXPECT_STREQ(job->items[1].fileName, "b.bin");

    nlohmann::json tooMany = {{"targets", nlohmann::json::array()}};
    for (int i = 0; i < 257; ++i)
        tooMany["targets"].push_back("00-1A-2B-3C-4D-5E");
    const nlohmann::json bad[] = {
        tooMany,
        {{"targets", {"zz"}}},
        {{"items", {{{"type", 1}}}}},
        {{"items", {{{"file", std::string(512, 'f')}}}}},
        {{"directory", std::string(256, 'd')}},
        nlohmann::json::array(),
        // Values of the wrong type are errors, not exceptions.
        {{"directory", 5}},
        {{"targets", "00-1A-2B-3C-4D-5E"}},
        {{"items", {{{"type", "one"}, {"file", "a.bin"}}}}},
        {{"items", {{{"type", -1}, {"file", "a.bin"}}}}},
        {{"items", {{{"type", 1.5}, {"file", "a.bin"}}}}},
        {{"items", {{{"type", 4294967296}, {"file", "a.bin"}}}}},
    };
    for (const auto& j : bad) {
        error.clear();
        EXPECT_FALSE(BuildFwJob(j, &error)) << j.dump().substr(0, 80);
        EXPECT_FALSE(error.empty());
    }
}

TEST(VeyractlPayloads, ReportsBecomeJsonWithoutReadingPastTheirSlots) {
    app::DeviceReport r;
    std::memset(&r, 0, sizeof r);
    std::strcpy(r.mac, "00-1A-2B-3C-4D-5E");
    std::strcpy(r.ip, "192.168.0.101");
    std::memset(r.model, 'M', sizeof r.model);  // no terminating zero in its slot
    std::strcpy(r.mask, "255.255.255.0");
    auto j = MessageToJson(106, 7, reinterpret_cast<const uint8_t*>(&r), sizeof r);
    EXPECT_EQ(j["report"], "device");
    EXPECT_EQ(j["mac"], "00-1A-2B-3C-4D-5E");
    EXPECT_EQ(j["ip"], "192.168.0.101");
    EXPECT_EQ(j["model"].get<std::string>(), std::string(128, 'M'));
    EXPECT_EQ(j["mask"], "255.255.255.0");
    EXPECT_EQ(j["sender"], 7);

    EXPECT_EQ(MessageToJson(107, 0, reinterpret_cast<const uint8_t*>(&r), sizeof r)["report"],
              "lost");

    app::FwStatusReport s;
    std::memset(&s, 0, sizeof s);
    std::strcpy(s.mac, "00-1A-2B-3C-4D-5E");
    std::strcpy(s.status, "Writing");
    auto fw = MessageToJson(114, 0, reinterpret_cast<const uint8_t*>(&s), sizeof s);
    EXPECT_EQ(fw["report"], "fw_status");
    EXPECT_EQ(fw["status"], "Writing");

    // A report shorter than its record is shown raw.
    const uint8_t shortReport[] = {0xDE, 0xAD};
    auto raw = MessageToJson(106, 0, shortReport, sizeof shortReport);
    EXPECT_FALSE(raw.contains("report"));
    EXPECT_EQ(raw["payload_hex"], "dead");
}

TEST(FirmwareUpdateTracker, EndsOnReadyOrFailAndCountsSilenceAsFailure) {
    using State = core::FirmwareUpdateTracker::State;
    const std::string a = "02-00-00-00-00-01", b = "02-00-00-00-00-02";
    struct Step {
        double t;
        const char* mac;  // null: only the silence check
        const char* status;
        State stateOfA;
        bool finished;
    } steps[] = {
        {1, "02-00-00-00-00-01", "Ready", State::Waiting, false},  // before the job: not the end
        {2, "02-00-00-00-00-01", "Downloading", State::Running, false},
        {3, "02-00-00-00-00-09", "Ready OK", State::Running, false},  // not a target
        {4, "02-00-00-00-00-01", "Rebooting", State::Running, false},
        {5, "02-00-00-00-00-02", "Writing Fail", State::Running, false},
        {9, "02-00-00-00-00-01", "Ready", State::Done, true},         // Ready after another state
        {10, "02-00-00-00-00-01", "Downloading", State::Done, true},  // ended stays ended
    };
    core::FirmwareUpdateTracker tracker({a, b}, 30, 0);
    for (const Step& s : steps) {
        tracker.OnReport(s.mac, s.status, s.t);
        tracker.CheckSilence(s.t);
        EXPECT_EQ(tracker.Rows().at(a).state, s.stateOfA) << s.t;
        EXPECT_EQ(tracker.Finished(), s.finished) << s.t;
    }
    EXPECT_FALSE(tracker.Succeeded());
    EXPECT_EQ(tracker.Rows().at(b).state, State::Failed);

    core::FirmwareUpdateTracker quiet({a, b}, 5, 0);
    quiet.OnReport(a, "Ready OK", 1);
    EXPECT_FALSE(quiet.CheckSilence(5));
    EXPECT_TRUE(quiet.CheckSilence(5.5));  // b never answered
    EXPECT_TRUE(quiet.Finished());
    EXPECT_FALSE(quiet.Succeeded());
    EXPECT_EQ(quiet.Rows().at(b).state, State::Silent);
    EXPECT_EQ(quiet.Rows().at(a).state, State::Done);

    // Answers that only repeat the "Ready" from before the job: no progress.
    core::FirmwareUpdateTracker idle({a}, 5, 0);
    for (double t = 1; t <= 6; t += 1)
        idle.OnReport(a, "Ready", t);
    idle.CheckSilence(6);
    EXPECT_EQ(idle.Rows().at(a).state, State::Silent);

    core::FirmwareUpdateTracker skip({a}, 5, 0);
    skip.OnReport(a, "Ready Skip", 1);
    EXPECT_TRUE(skip.Succeeded());
}
