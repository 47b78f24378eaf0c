// One row written per mode with its report, and the merge of a snapshot into
// the list over several refreshes.
#include "devlink/list_rows.h"

#include "device_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kelmora::devlink {
namespace {

using test::DeviceSpec;
using test::MakeRecord;
using test::TableRows;

// Checks how one device record becomes a list row plus a fixed-size report, and how repeated
// refreshes insert, update, mark late and remove such rows. Two builders supply a ring device and
// its raw record, which most row tests pass to WriteDeviceRow in one mode or another. The merge
// tests go through RefreshRig: its Tick copies the map, lets MergeSnapshot decide what happens to
// each record and passes the row calls on to WriteDeviceRow. The list and the map live on between
// ticks, so a result depends on the ticks before it.
DeviceSpec RingDevice() {
    DeviceSpec d;
    d.mac = {0x00, 0x1e, 0xab, 0x12, 0x34, 0xcd};
    d.ip = {10, 1, 2, 250};
    d.mask = {255, 255, 0, 0};
    d.gateway = {10, 1, 0, 254};
    d.model = "KS-8G";
    d.version = "2.1.7";
    d.location = "Hall 3";
    return d;
}

// Sets the ring bytes straight in info, on top of the plain record. Bytes not set here keep what
// MakeRecord gave them, and port B's NB and Off come from there.
SharedMeomory_t RingRecord() {
    SharedMeomory_t r = MakeRecord(RingDevice());
    r.info[95] = 1;                                  // ringRole M
    // Port numbers are held from zero: 2 is shown as 3 here, and 3 as 4 for port B.
    r.info[97] = 1, r.info[98] = 1, r.info[99] = 2;  // port A: B, On, 3
    r.info[103] = 3;                                 // port B: NB, Off, 4
    // With ordering on these show as Port.08, 03 and 01: bytes 104 and 106 count from zero, byte
    // 105 is shown unchanged.
    r.info[104] = 7, r.info[105] = 3, r.info[106] = 0;
    const uint8_t slot1[6] = {0x00, 0x1E, 0xAB, 0x12, 0x34, 0xC1};
    std::memcpy(r.info + 108, slot1, 6);
    return r;
}

TEST(WriteDeviceRow, InsertWritesEveryColumnAndTheReport) {
    TableRows list;
    // Two blank rows make 2 the next free index, so the new row's number, index plus one, is 3.
    list.rows.resize(2);
    DeviceReport report;
    std::memset(&report, 0x55, sizeof report);  // must be zeroed, not merely overwritten

    const RowOptions options{.ordering = true, .badpacket = true, .specifictype = false};
    ASSERT_EQ(WriteDeviceRow(list, 2, kRowInsert, RingRecord(), options, &report),
              RowOutcome::kWritten);
    ASSERT_EQ(list.RowCount(), 3);
    const TableRows::Row expected = {"3",
                                     "00-1E-AB-12-34-CD",
                                     "10.1.2.250",
                                     "255.255.0.0",
                                     "10.1.0.254",
                                     "KS-8G",
                                     "2.1.7",
                                     "M(3,4)(On,Off)(B,NB)",
                                     "01",
                                     "03",
                                     "Port.08",
                                     "Hall 3",
                                     "1:00-1E-AB-12-34-C1 ",
                                     "SUCCESS",
                                     "0"};
    EXPECT_EQ(list.rows[2], expected);

    // Seven 128-byte slots: MAC, IP, model, version, empty, gateway, mask.
    uint8_t want[896] = {};
    const char* slots[7] = {"00-1E-AB-12-34-CD", "10.1.2.250", "KS-8G", "2.1.7", "",
                            "10.1.0.254",        "255.255.0.0"};
    // Each text starts at a multiple of 128, the gateway at 5 * 128 = 640, and the rest of its
    // slot stays zero.
    for (int i = 0; i < 7; ++i)
        std::memcpy(want + i * 128, slots[i], std::strlen(slots[i]));
    // The whole report is compared, so a 0x55 left behind a short text or in the empty fifth slot
    // fails the test.
    EXPECT_EQ(std::memcmp(ReportBytes(report), want, sizeof want), 0);
}

TEST(WriteDeviceRow, OrderingOffLeavesPortMacColumnAndDashesRingColumns) {
    TableRows list;
    list.InsertRow(0);
    list.SetText(0, kListColPortMacs, "kept");
    // The report is optional: with a null pointer the row is still written.
    ASSERT_EQ(WriteDeviceRow(list, 0, kRowRefresh, RingRecord(), RowOptions{}, nullptr),
              RowOutcome::kWritten);
    // Under the default options the text ends before the (B,NB) part that the insert test expects.
    EXPECT_EQ(list.rows[0][kListColSRing], "M(3,4)(On,Off)");
    EXPECT_EQ(list.rows[0][kListColRing], "-");
    EXPECT_EQ(list.rows[0][kListColOrder], "-");
    EXPECT_EQ(list.rows[0][kListColPort], "-");
    EXPECT_EQ(list.rows[0][kListColPortMacs], "kept");
    EXPECT_EQ(list.rows[0][kListColNo], "");  // only an insert numbers the row
}

// The same record is written each time, so a change of the state text can only come from the mode.
TEST(WriteDeviceRow, StatesPerMode) {
    TableRows list;
    const SharedMeomory_t r = RingRecord();
    WriteDeviceRow(list, 0, kRowInsert, r, {}, nullptr);
    EXPECT_EQ(list.rows[0][kListColState], "SUCCESS");
    WriteDeviceRow(list, 0, kRowLate, r, {}, nullptr);
    EXPECT_EQ(list.rows[0][kListColState], "FAIELD");
    WriteDeviceRow(list, 0, kRowRefresh, r, {}, nullptr);
    EXPECT_EQ(list.rows[0][kListColState], "SUCCESS");
    // 9 is not a known mode: the call is skipped and the row keeps the SUCCESS of the refresh
    // before it.
    EXPECT_EQ(WriteDeviceRow(list, 0, 9, r, {}, nullptr), RowOutcome::kSkipped);
    EXPECT_EQ(list.rows[0][kListColState], "SUCCESS");
}

// The record passed in holds the same MAC, so the row's text is put in lower case to tell the two
// sources apart.
TEST(WriteDeviceRow, DeleteReportsOnlyTheListsMacText) {
    TableRows list;
    WriteDeviceRow(list, 0, kRowInsert, RingRecord(), {}, nullptr);
    list.SetText(0, kListColMac, "00-1e-ab-12-34-cd");  // whatever the row holds is reported
    DeviceReport report;
    ASSERT_EQ(WriteDeviceRow(list, 0, kRowDelete, RingRecord(), {}, &report), RowOutcome::kDeleted);
    EXPECT_EQ(list.RowCount(), 0);
    // 17 characters of MAC in the first slot, then zero in the other 879 bytes.
    uint8_t want[896] = {};
    std::memcpy(want, "00-1e-ab-12-34-cd", 17);
    EXPECT_EQ(std::memcmp(ReportBytes(report), want, sizeof want), 0);
}

TEST(WriteDeviceRow, FilteredUdpDeviceGetsNoRowAndAZeroReport) {
    TableRows list;
    DeviceSpec d;
    d.deviceType = 1;
    d.model = "Other-1";
    DeviceReport report;
    // A skipped record must still clear the report, so no old bytes are left for a caller to send.
    std::memset(&report, 0x55, sizeof report);
    EXPECT_EQ(WriteDeviceRow(list, 0, kRowInsert, MakeRecord(d), {}, &report),
              RowOutcome::kSkipped);
    EXPECT_EQ(list.RowCount(), 0);
    const uint8_t zero[896] = {};
    EXPECT_EQ(std::memcmp(ReportBytes(report), zero, sizeof zero), 0);

    // The same record gets its row once specifictype is on.
    const RowOptions on{.specifictype = true};
    EXPECT_EQ(WriteDeviceRow(list, 0, kRowInsert, MakeRecord(d), on, &report),
              RowOutcome::kWritten);
    EXPECT_EQ(list.rows[0][kListColDeviceType], "1");
    EXPECT_EQ(list.rows[0][kListColSRing], "Disable");
}

TEST(MergeDecision, AgingWithWarningSixDeleteTen) {
    struct Case {
        int32_t age;
        MergeStep step;
    };
    const MergeStep refresh{.refresh = true}, none{}, late{.late = true},
        gone{.late = true, .remove = true};
    // Both limits are exclusive. Below 6 the row is refreshed, at exactly 6 nothing happens, 7 to
    // 10 is late, and 11 is late and removed in one step. An age of -1 counts as past both limits,
    // as it would when compared as unsigned.
    const Case cases[] = {{0, refresh}, {5, refresh}, {6, none}, {7, late},
                          {10, late},   {11, gone},   {-1, gone}};
    for (const Case& c : cases) {
        const MergeStep s = MergeDecision(true, c.age, 6, 10);
        EXPECT_EQ(s.insert, false) << c.age;
        EXPECT_EQ(s.refresh, c.step.refresh) << c.age;
        EXPECT_EQ(s.late, c.step.late) << c.age;
        EXPECT_EQ(s.remove, c.step.remove) << c.age;
    }
    // A device without a row is inserted whatever its age; 50 is past both limits.
    EXPECT_TRUE(MergeDecision(false, 50, 6, 10).insert);
    // A delete time below the warning time removes without marking late.
    const MergeStep s = MergeDecision(true, 5, 6, 4);
    // Age 5 is over the delete time 4 but not over the warning time 6. Removal also rules out the
    // refresh that 5 < 6 would otherwise give.
    EXPECT_TRUE(s.remove);
    EXPECT_FALSE(s.late);
    EXPECT_FALSE(s.refresh);
}

// Runs one refresh the way the window does, recording the reports.
struct RefreshRig {
    TableRows list;
    DeviceSnapshot map;  // stands in for the device map
    // Message code and decoded texts, in the order the rows were written.
    std::vector<std::pair<uint32_t, DeviceReportTexts>> reports;
    RowOptions options;

    void Tick(uint32_t warning, uint32_t deleteTime) {
        // The merge works on a copy, so the map itself changes only through the erase callback
        // below.
        DeviceSnapshot snapshot = map;
        MergeSnapshot(
            snapshot, list, warning, deleteTime,
            [&](int row, int mode, const SharedMeomory_t& rec) {
                DeviceReport report;
                const RowOutcome o = WriteDeviceRow(list, row, mode, rec, options, &report);
                // A skipped record sends no message, so it must not show up in reports.
                if (o == RowOutcome::kSkipped)
                    return;
                DeviceReportTexts texts;
                DecodeDeviceReport(ReportBytes(report), sizeof report, &texts);
                // The outcome picks the code: a deleted row goes out as lost (107), a written one
                // as a report (106).
                reports.emplace_back(
                    o == RowOutcome::kDeleted ? MSG_DEVICE_LOST : MSG_DEVICE_REPORT, texts);
            },
            [&](const std::string& key) {
                // Erased from both: if the record stayed in the map, the next Tick would copy it
                // again and insert it as a new device.
                snapshot.erase(key);
                map.erase(key);
            });
    }
    // Stored under the upper-case MAC with hyphens, so a second Put of the same MAC replaces the
    // first.
    void Put(const DeviceSpec& d) {
        const SharedMeomory_t r = MakeRecord(d);
        map[RecordKey(r)] = r;
    }
};

// Key order is b (02), c (03), a (CD), so they take rows 0, 1 and 2. Device b then ages past both
// limits while the other two records stay as they are.
TEST(MergeSnapshot, SilentDeviceTurnsLateThenIsReportedLost) {
    RefreshRig rig;
    DeviceSpec a = RingDevice(), b = RingDevice(), c = RingDevice();
    b.mac[5] = 0x02;
    c.mac[5] = 0x03;
    c.ip = {10, 1, 2, 3};
    for (const DeviceSpec& d : {a, b, c})
        rig.Put(d);

    rig.Tick(6, 10);
    ASSERT_EQ(rig.list.RowCount(), 3);
    ASSERT_EQ(rig.reports.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rig.reports[i].first, MSG_DEVICE_REPORT);
        EXPECT_EQ(rig.list.rows[i][kListColNo], std::to_string(i + 1));
    }

    // Device b falls silent; the others keep answering.
    const std::string keyB = "00-1E-AB-12-34-02";
    struct Step {
        int32_t age;
        const char* state;  // null: row gone
        std::vector<uint32_t> codesForB;
    };
    // With limits 6 and 10: age 3 refreshes, 6 writes nothing and so sends nothing, 9 and 10 are
    // late, and 12 is marked late and removed in the same Tick, hence 106 before 107.
    const Step steps[] = {{3, "SUCCESS", {106}},
                          {6, "SUCCESS", {}},
                          {9, "FAIELD", {106}},
                          {10, "FAIELD", {106}},
                          {12, nullptr, {106, 107}}};
    for (const Step& s : steps) {
        // The age is set by hand, so nothing waits. The entry still exists at each step because
        // only the last one removes it.
        rig.map[keyB].ageSec = s.age;
        rig.reports.clear();
        rig.Tick(6, 10);
        std::vector<uint32_t> codes;
        DeviceReportTexts last;
        for (auto& [code, texts] : rig.reports)
            if (texts.mac == keyB) {
                codes.push_back(code);
                // Overwritten by each match, so after the age 12 step it holds the lost report and
                // not the 106 before it.
                last = texts;
            }
        EXPECT_EQ(codes, s.codesForB) << "age " << s.age;
        const int row = rig.list.FindRowByMac(keyB);
        if (s.state) {
            ASSERT_GE(row, 0) << "age " << s.age;
            EXPECT_EQ(rig.list.rows[size_t(row)][kListColState], s.state) << "age " << s.age;
        } else {
            EXPECT_EQ(row, -1);
            EXPECT_FALSE(rig.map.count(keyB)) << "removed from the map too";
            EXPECT_EQ(last.ip, "") << "lost report carries the MAC only";
            EXPECT_EQ(last.model, "");
        }
    }
    // Rows keep the numbers they got at insertion (b, first in key order, was 1).
    ASSERT_EQ(rig.list.RowCount(), 2);
    // c and a moved up to rows 0 and 1 with their numbers untouched, since a refresh does not
    // write that column.
    EXPECT_EQ(rig.list.rows[0][kListColNo], "2");
    EXPECT_EQ(rig.list.rows[1][kListColNo], "3");

    // The device answers again: a new row at the end, numbered by its position.
    rig.map[keyB] = MakeRecord(b);
    rig.Tick(6, 10);
    EXPECT_EQ(rig.list.FindRowByMac(keyB), 2);
    // Index 2 gives number 3, which a already shows, so the number does not identify a device; the
    // MAC does.
    EXPECT_EQ(rig.list.rows[2][kListColNo], "3");
}

TEST(MergeSnapshot, MatchesRowsIgnoringCase) {
    RefreshRig rig;
    rig.Put(RingDevice());
    rig.list.InsertRow(0);
    rig.list.SetText(0, kListColMac, "00-1e-ab-12-34-cd");
    // The map key is upper case and the row's text lower case. A lookup that minded case would
    // insert a second row; instead the one row is refreshed and its MAC rewritten.
    rig.Tick(6, 10);
    ASSERT_EQ(rig.list.RowCount(), 1);
    EXPECT_EQ(rig.list.rows[0][kListColMac], "00-1E-AB-12-34-CD");
}

}  // namespace
}  // namespace kelmora::devlink
