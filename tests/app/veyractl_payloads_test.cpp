/*
 * Checks the functions veyractl is built from without a bus, a window or a device: text to MAC and
 * address, arguments and JSON to the fixed-size records it sends, reports back to JSON, and a
 * rollout's versions, groups and table text. Each test hands values straight to a function and
 * reads what comes back, in places by byte offset, because the receiver of a record sees only its
 * bytes. BuildFwJob is the common start of the job tests: its record is checked by itself, then
 * narrowed by GroupJob and listed by RolloutJobOf.
 */
#include "tools/veyractl/payloads.h"
#include "tools/veyractl/rollout_follower.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kelmora;
using namespace kelmora::veyractl;

TEST(VeyractlPayloads, ParsesMacsAndAddresses) {
    // A MAC is six pairs of hex digits parted by dashes or by colons, but not by a mix of the two.
    // Five pairs, a G and an empty text are refused.
    struct {
        const char* text;
        bool ok;
    } macs[] = {{"00-1A-2B-3C-4D-5E", true},  {"00:1a:2b:3c:4d:5e", true},
                {"00-1A:2B-3C-4D-5E", false}, {"00-1A-2B-3C-4D", false},
                {"00-1A-2B-3C-4D-5G", false}, {"", false}};
    for (auto m : macs)
        EXPECT_EQ(ParseMac(m.text).has_value(), m.ok) << m.text;
    EXPECT_EQ((*ParseMac("00-1A-2B-3C-4D-5E"))[5], 0x5E);
    // The first octet lands in the highest byte: 192 is C0, 168 is A8, 1 is 01 and 10 is 0A.
    EXPECT_EQ(ParseIpv4("192.168.1.10"), 0xC0A8010Au);
    EXPECT_FALSE(ParseIpv4("192.168.1"));
    EXPECT_FALSE(ParseIpv4("192.168.1.256"));
    // The braces are added once: a name that already has them comes back as it was.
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
    // Here the same address is stored as a number. On a little-endian machine its lowest byte, 10,
    // comes first, at offset 48.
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
    // The 257 texts are all valid MACs, so their number is the only reason left for a refusal.
    for (int i = 0; i < 257; ++i)
        tooMany["targets"].push_back("00-1A-2B-3C-4D-5E");
    // Each entry breaks one rule. 4294967296 is 2^32, one more than a 32-bit unsigned number
    // holds, so it must be refused and not wrap round to 0.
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
        // Emptied for each entry, so that a message left by the one before cannot pass for this
        // one's.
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
    // The slot is full to its last byte. The 128 letters expected below show that reading stops at
    // the slot's end and does not run on to a later zero.
    std::memset(r.model, 'M', sizeof r.model);  // no terminating zero in its slot
    std::strcpy(r.mask, "255.255.255.0");
    auto j = MessageToJson(106, 7, reinterpret_cast<const uint8_t*>(&r), sizeof r);
    EXPECT_EQ(j["report"], "device");
    EXPECT_EQ(j["mac"], "00-1A-2B-3C-4D-5E");
    EXPECT_EQ(j["ip"], "192.168.0.101");
    EXPECT_EQ(j["model"].get<std::string>(), std::string(128, 'M'));
    EXPECT_EQ(j["mask"], "255.255.255.0");
    EXPECT_EQ(j["sender"], 7);

    // The same bytes under code 107 become "lost": the message code, not the content, tells the
    // two reports apart.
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

TEST(VeyractlRollout, ExpectedVersionIsTheImageOfTheModelOrTheOnlyImage) {
    auto image = [](const char* name, const char* version, int result = 176) {
        JobImage i;
        i.name = name;
        i.version = version;
        i.result = result;
        return i;
    };
    const std::vector<JobImage> two{image("KM-R8", "3.2.0.0"), image("KM-R16", "4.0.0.0")};
    struct {
        const char* model;
        std::vector<JobImage> images;
        const char* expected;
    } cases[] = {
        {"km-r16", two, "4.0.0.0"},                         // the model's, case aside
        {"KM-R8", two, "3.2.0.0"},                          //
        {"KM-R4", two, ""},                                 // neither is for it
        {"KM-R4", {image("KM-R8", "3.2.0.0")}, "3.2.0.0"},  // the only image
        {"KM-R8", {image("", "", -5)}, ""},                 // rejected, sent with --force
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpectedVersion(c.model, c.images), c.expected) << c.model;

    // Only the first target has known facts. The second has no model to compare, and with two
    // images there is no single one to fall back on.
    core::RolloutDeviceFacts known;
    known.mac = "02-00-00-00-00-01";
    known.model = "KM-R16";
    const auto targets = RolloutTargets({"02-00-00-00-00-01", "02-00-00-00-00-02"}, two, {known});
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].expectedVersion, "4.0.0.0");
    EXPECT_EQ(targets[1].expectedVersion, "") << "not in the scan: no model to match";
}

TEST(VeyractlRollout, AGroupsJobKeepsTheItemsAndNamesOnlyTheGroup) {
    std::string error;
    auto job = BuildFwJob(nlohmann::json::parse(R"({"targets":["02-00-00-00-00-01",
        "02-00-00-00-00-02","02-00-00-00-00-03"],"directory":"/srv/fw",
        "items":[{"type":1,"file":"a.bin"},{"type":2,"file":"b.bin"}]})"),
                          &error);
    ASSERT_TRUE(job) << error;
    // The group job is a copy with a new target list. Slot 1 held a MAC ending in 02 before, so
    // the zero checked below shows that old targets are wiped and not just left uncounted.
    auto group = GroupJob(*job, {"02-00-00-00-00-03"});
    ASSERT_TRUE(group);
    EXPECT_EQ(group->targetCount, 1u);
    EXPECT_EQ(group->targets[0][5], 0x03);
    EXPECT_EQ(group->targets[1][5], 0x00) << "the other targets are cleared";
    EXPECT_EQ(group->itemCount, 2u);
    EXPECT_STREQ(group->items[1].fileName, "b.bin");
    EXPECT_STREQ(group->items[0].directory, "/srv/fw");
    // One unreadable MAC gives no job at all, not a job with fewer targets.
    EXPECT_FALSE(GroupJob(*job, {"not a mac"}));

    const auto rolloutJob = RolloutJobOf(*job, {100, 200});
    EXPECT_EQ(rolloutJob.files, (std::vector<std::string>{"a.bin", "b.bin"}));
    EXPECT_EQ(rolloutJob.fileSizes, (std::vector<uint64_t>{100, 200}));
}

TEST(VeyractlRollout, TableRowsGoByRingThenOrderAndFitTheTerminal) {
    auto row = [](const char* mac, int ring, int order) {
        core::RolloutRow r;
        r.mac = mac;
        r.ring = ring;
        r.order = order;
        return r;
    };
    std::vector<core::RolloutRow> rows{
        row("02-00-00-00-00-09", 0, 0), row("02-00-00-00-00-05", 2, 1),
        row("02-00-00-00-00-04", 1, 3), row("02-00-00-00-00-01", 0, 0),
        row("02-00-00-00-00-07", 1, 1)};
    // Index 4 is ring 1 order 1, index 2 ring 1 order 3, index 1 ring 2. The two rows of ring 0
    // come last, by MAC: 01 (index 3) before 09 (index 0).
    EXPECT_EQ(TableOrder(rows), (std::vector<size_t>{4, 2, 1, 3, 0}));

    rows[0].reason = "model \x1b[2Jcleared";  // a device text must not steer the terminal
    // A MiB is 1048576 bytes, so 1572864 is 1.5 and 4194304 is 4.0.
    rows[0].bytesServed = 1572864;
    rows[0].bytesTotal = 4194304;
    const std::string table = TableText(rows, "5 devices");
    EXPECT_EQ(table.find('\x1b'), std::string::npos);
    EXPECT_NE(table.find("1.5 of 4.0 MiB"), std::string::npos);
    EXPECT_EQ(table.substr(0, table.find('\n')), "5 devices");
    EXPECT_EQ(ServedText(0, 100), "-");

    // The literal is split because a hex escape takes in each hex digit that follows: the b and e
    // of "ber" would become part of \xBC. Seven columns hold "Ringe " and the two-byte letter,
    // eight bytes in all.
    EXPECT_EQ(FitLine("Ringe \xC3\xBC"
                      "ber",
                      7),
              "Ringe \xC3\xBC");  // a UTF-8 letter stays whole
    EXPECT_EQ(FitLine("short", 80), "short");
}
