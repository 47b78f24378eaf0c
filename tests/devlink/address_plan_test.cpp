// Address plans: good and bad lines of a plan file, what applying it will do
// with the devices seen, and the outcome judged from the refreshes after.
#include "devlink/address_plan.h"
#include "core/journal_record.h"
#include "devlink/csv_text.h"
#include "devlink/device_table.h"

#include <gtest/gtest.h>

using namespace kelmora::devlink;

namespace {

// Put in front of one data line, this makes that line number 2 of the text, which is the number
// the tests for good and bad lines expect.
constexpr char kHeader[] = "mac,ip,mask,gateway\n";

// Each line is parsed as a file of its own and must give one entry. The expected texts are the
// normal form, not the input: 02:4b:4d:00:00:0a comes back as 02-4B-4D-00-00-0A, and blanks and
// quotes around a field are gone.
TEST(AddressPlan, GoodLines) {
    struct Case {
        const char* line;
        const char* mac;
        const char* ip;
        const char* mask;
        const char* gateway;
    } cases[] = {
        {"02-4B-4D-00-00-01,192.168.1.10,255.255.255.0,192.168.1.1", "02-4B-4D-00-00-01",
         "192.168.1.10", "255.255.255.0", "192.168.1.1"},
        // colons and lower case; blanks around fields
        {" 02:4b:4d:00:00:0a , 10.1.2.3 , 255.0.0.0 , 10.0.0.1 ", "02-4B-4D-00-00-0A", "10.1.2.3",
         "255.0.0.0", "10.0.0.1"},
        // no gateway
        {"02-4B-4D-00-00-02,172.16.5.4,255.255.0.0,0.0.0.0", "02-4B-4D-00-00-02", "172.16.5.4",
         "255.255.0.0", "0.0.0.0"},
        // a point-to-point /31 and a host /32 have no network address to avoid
        {"02-4B-4D-00-00-03,10.9.9.8,255.255.255.254,10.9.9.9", "02-4B-4D-00-00-03", "10.9.9.8",
         "255.255.255.254", "10.9.9.9"},
        {"02-4B-4D-00-00-04,10.9.9.7,255.255.255.255,0.0.0.0", "02-4B-4D-00-00-04", "10.9.9.7",
         "255.255.255.255", "0.0.0.0"},
        // quoted fields
        {"\"02-4B-4D-00-00-05\",\"10.0.0.5\",\"255.255.255.0\",\"10.0.0.1\"", "02-4B-4D-00-00-05",
         "10.0.0.5", "255.255.255.0", "10.0.0.1"},
    };
    for (const Case& c : cases) {
        const AddressPlan plan = ParseAddressPlan(std::string(kHeader) + c.line + "\n");
        // The message reads errors[0] only when the assertion fails, because gtest skips the
        // streamed part on success. Moved out of the macro, it would index an empty list for every
        // good line.
        ASSERT_TRUE(plan.ok()) << c.line << ": " << plan.errors[0].reason;
        ASSERT_EQ(plan.entries.size(), 1u) << c.line;
        const PlanEntry& e = plan.entries[0];
        EXPECT_EQ(e.line, 2);
        EXPECT_EQ(e.mac, c.mac);
        // Going through PlanAddressText checks the parse and the way back to dotted text in one
        // comparison.
        EXPECT_EQ(PlanAddressText(e.ip), c.ip);
        EXPECT_EQ(PlanAddressText(e.mask), c.mask);
        EXPECT_EQ(PlanAddressText(e.gateway), c.gateway);
    }
}

TEST(AddressPlan, BadLinesAreReportedWithTheirReason) {
    struct Case {
        const char* line;
        const char* reasonPart;
    } cases[] = {
        {"02-4B-4D-00-00,10.0.0.5,255.255.255.0,10.0.0.1", "not a MAC address"},
        {"02-4B-4D-00-00-0G,10.0.0.5,255.255.255.0,10.0.0.1", "not a MAC address"},
        {"02-4B:4D-00-00-01,10.0.0.5,255.255.255.0,10.0.0.1", "not a MAC address"},
        {",10.0.0.5,255.255.255.0,10.0.0.1", "no mac"},
        {"02-4B-4D-00-00-01,10.0.0.256,255.255.255.0,10.0.0.1", "ip \"10.0.0.256\""},
        {"02-4B-4D-00-00-01,10.0.5,255.255.255.0,10.0.0.1", "ip \"10.0.5\""},
        {"02-4B-4D-00-00-01,10.0.0.5,255.255.255.0", "no gateway"},
        {"02-4B-4D-00-00-01,10.0.0.5,255.255.255.0,gw", "gateway \"gw\""},
        {"02-4B-4D-00-00-01,10.0.0.5,255.0.255.0,10.0.0.1", "not a contiguous subnet mask"},
        {"02-4B-4D-00-00-01,10.0.0.5,255.255.255.1,10.0.0.1", "not a contiguous subnet mask"},
        {"02-4B-4D-00-00-01,10.0.0.5,0.0.0.0,0.0.0.0", "not a contiguous subnet mask"},
        {"02-4B-4D-00-00-01,10.0.0.5,255.255.255.0,10.0.1.1", "outside the subnet 10.0.0.0"},
        {"02-4B-4D-00-00-01,10.0.0.5,255.255.255.0,10.0.0.5", "the device's own address"},
        {"02-4B-4D-00-00-01,0.0.0.0,255.255.255.0,0.0.0.0", "not a device address"},
        {"02-4B-4D-00-00-01,10.0.0.0,255.255.255.0,10.0.0.1", "network address"},
        {"02-4B-4D-00-00-01,10.0.0.255,255.255.255.0,10.0.0.1", "broadcast address"},
        {"02-4B-4D-00-00-01,\"10.0.0.5,255.255.255.0,10.0.0.1", "not closed"},
    };
    for (const Case& c : cases) {
        const AddressPlan plan = ParseAddressPlan(std::string(kHeader) + c.line + "\n");
        // One bad line gives exactly one error, even where more could be said of it. The unclosed
        // quote swallows the mask, the gateway and the line end, yet only the quote is reported,
        // on the line where it opened.
        ASSERT_EQ(plan.errors.size(), 1u) << c.line;
        EXPECT_EQ(plan.errors[0].line, 2) << c.line;
        EXPECT_NE(plan.errors[0].reason.find(c.reasonPart), std::string::npos)
            << c.line << ": " << plan.errors[0].reason;
        EXPECT_TRUE(plan.entries.empty()) << c.line;
    }
}

// Parsing goes on after a bad line, and comments and blank lines count towards the line numbers,
// so a user can find each error in an editor. The extra model and state columns are accepted.
TEST(AddressPlan, EveryBadLineOfAFileIsReportedWithItsNumber) {
    const AddressPlan plan = ParseAddressPlan(
        "# plan for hall 2\n"                                       // 1
        "\n"                                                        // 2
        "MAC , IP,Mask,Gateway,model,state\n"                       // 3: header, any case
        "02-4B-4D-00-00-01,10.0.0.11,255.255.255.0,10.0.0.1,VX,\n"  // 4
        "   \n"                                                     // 5
        "02-4B-4D-00-00-02,10.0.0.11,255.255.255.0,10.0.0.1\n"      // 6: ip again
        "02-4b-4d-00-00-01,10.0.0.12,255.255.255.0,10.0.0.1\n"      // 7: mac again
        "# 02-4B-4D-00-00-03,bad\n"                                 // 8: comment
        "02-4B-4D-00-00-04,10.0.0.14,255.255.255.0,10.0.0.1\n"      // 9
        "02-4B-4D-00-00-05,10.0.0.15,255.255.0.255,10.0.0.1\n");    // 10
    ASSERT_EQ(plan.errors.size(), 3u);
    EXPECT_EQ(plan.errors[0].line, 6);
    // Of two lines that claim one address, the first keeps it. The error sits on the later line
    // and points back to the earlier one.
    EXPECT_EQ(plan.errors[0].reason, "ip 10.0.0.11 is already planned on line 4");
    EXPECT_EQ(plan.errors[1].line, 7);
    EXPECT_EQ(plan.errors[1].reason, "mac 02-4B-4D-00-00-01 is already planned on line 4");
    EXPECT_EQ(plan.errors[2].line, 10);
    // Good lines stay in entries although the plan has errors, so a caller must look at the errors
    // before using the entries; a filled list alone does not mean the file was accepted.
    ASSERT_EQ(plan.entries.size(), 2u);
    EXPECT_EQ(plan.entries[0].line, 4);
    EXPECT_EQ(plan.entries[1].line, 9);
}

TEST(AddressPlan, HeaderProblems) {
    struct Case {
        const char* text;
        int line;
        const char* reasonPart;
    } cases[] = {
        {"", 1, "empty"},
        {"# only a comment\n\n", 1, "empty"},
        {"\nmac,ip,mask\n02-4B-4D-00-00-01,10.0.0.5,255.255.255.0\n", 2, "no \"gateway\""},
        {"mac,ip,mask,gateway,ip\n", 1, "\"ip\" twice"},
    };
    for (const Case& c : cases) {
        const AddressPlan plan = ParseAddressPlan(c.text);
        ASSERT_EQ(plan.errors.size(), 1u) << c.text;  // data lines are not judged again
        EXPECT_EQ(plan.errors[0].line, c.line) << c.text;
        EXPECT_NE(plan.errors[0].reason.find(c.reasonPart), std::string::npos)
            << plan.errors[0].reason;
    }
}

TEST(AddressPlan, AnExportedListIsAValidPlan) {
    // The braces fill the fields in declaration order with the state ninth. The location is set by
    // name further down, although the CSV writes it before the state.
    std::vector<DeviceTableRow> rows(2);
    rows[0] = {"02-4B-4D-00-00-01",
               "192.168.1.10",
               "255.255.255.0",
               "192.168.1.1",
               "VX-2008, rev B",
               "1.0",
               "01",
               "02",
               "SUCCESS"};
    rows[1] = {"02-4B-4D-00-00-02",
               "192.168.1.11",
               "255.255.255.0",
               "0.0.0.0",
               "VX",
               "1.0",
               "-",
               "-",
               "FAIELD"};
    // Location texts come along in the export and are no part of a plan,
    // even when they hold a comma, an address or a line break.
    rows[0].location = "Hall 1, ip 10.0.0.9";
    // The line break makes this record span two lines of the file. It has to be written quoted and
    // read back as one record, or "2" would be judged as a plan line with a bad MAC.
    rows[1].location = "mast\n2";
    const std::string csv = DeviceTableCsv(rows);
    // The search text includes the commas on both sides, so it proves that the whole cell is
    // quoted and not just that the text occurs somewhere.
    EXPECT_NE(csv.find(",\"Hall 1, ip 10.0.0.9\","), std::string::npos) << csv;
    const AddressPlan plan = ParseAddressPlan(csv);
    ASSERT_TRUE(plan.ok()) << plan.errors[0].reason;
    ASSERT_EQ(plan.entries.size(), 2u);
    EXPECT_EQ(plan.entries[0].mac, "02-4B-4D-00-00-01");
    EXPECT_EQ(PlanAddressText(plan.entries[0].gateway), "192.168.1.1");
    EXPECT_EQ(PlanAddressText(plan.entries[1].ip), "192.168.1.11");
    // Readdressing nothing: every device already holds its plan.
    for (const PlanStep& s : ComparePlan(plan.entries, rows))
        EXPECT_EQ(s.action, PlanAction::kUnchanged);
}

// An exported list starts with a comment on where it came from; edited into
// a plan (an address changed, a row dropped) it is still a plan, and errors
// name the file's own line numbers.
TEST(AddressPlan, AnExportedAndEditedListWithItsCommentIsAPlan) {
    // The adapter name holds a quote and a line break on purpose. Each must turn into a blank,
    // giving {eth 1 }, because a raw line break would end the comment and leave its rest to be
    // read as the header.
    const std::string comment = ExportCommentLine(1798884000, "{eth\"1\n}", "ana", "site-pc");
    EXPECT_EQ(comment.rfind("# exported 20", 0), 0u) << comment;
    EXPECT_NE(comment.find(" from {eth 1 } by ana@site-pc\r\n"), std::string::npos) << comment;
    EXPECT_EQ(comment.find('\n'), comment.size() - 1) << "one line";
    // An empty adapter name is written as a dash, so the words around it keep their places.
    EXPECT_NE(ExportCommentLine(0, "", "ana", "pc").find(" from - by "), std::string::npos);
    // The local time with its offset, as RFC 3339 writes it.
    const std::string stamp = comment.substr(11, comment.find(' ', 11) - 11);
    // The stamp starts at index 11, just after "# exported ", and runs to the next blank. Since it
    // carries its offset, parsing it must give back the same seconds in whatever time zone the
    // test runs.
    double back = 0;
    ASSERT_TRUE(kelmora::core::ParseTimeText(stamp, &back)) << stamp;
    EXPECT_EQ(back, 1798884000.0) << stamp;

    std::vector<DeviceTableRow> rows(3);
    for (int i = 0; i < 3; ++i)
        rows[size_t(i)] = {"02-4B-4D-00-00-0" + std::to_string(i + 1),
                           "192.168.1.1" + std::to_string(i),
                           "255.255.255.0",
                           "192.168.1.1",
                           "KM-R8",
                           "3.1.4",
                           "-",
                           "-",
                           "OK"};
    std::string csv = comment + DeviceTableCsv(rows);
    // The technician's edits: a new address for 01, 03 left out.
    csv.replace(csv.find("192.168.1.10"), 12, "192.168.1.50");
    // Erasing from this MAC to the end removes exactly one record, because the MAC is the first
    // column and 03 is the last row.
    csv.erase(csv.find("02-4B-4D-00-00-03"));
    const AddressPlan plan = ParseAddressPlan(csv);
    ASSERT_TRUE(plan.ok()) << plan.errors[0].reason;
    ASSERT_EQ(plan.entries.size(), 2u);
    EXPECT_EQ(PlanAddressText(plan.entries[0].ip), "192.168.1.50");
    EXPECT_EQ(plan.entries[1].mac, "02-4B-4D-00-00-02");
    // A bad address on the file's line 4 (comment, header, 01, then 02).
    csv.replace(csv.find("192.168.1.11"), 12, "192.168.1.50");
    const AddressPlan clash = ParseAddressPlan(csv);
    ASSERT_EQ(clash.errors.size(), 1u);
    EXPECT_EQ(clash.errors[0].line, 4);
}

// Model and version texts come from the network: in the export none starts
// a formula, and the export still reads back as a plan with every text intact.
TEST(AddressPlan, AnExportWithFormulaTextsIsSafeAndStillAPlan) {
    std::vector<DeviceTableRow> rows(2);
    rows[0] = {"02-4B-4D-00-00-01",
               "192.168.1.10",
               "255.255.255.0",
               "192.168.1.1",
               "=HYPERLINK(\"http://evil/\",\"open\")",
               "+SUM(1,2)",
               "-",
               "@cmd",
               "SUCCESS"};
    // The version '=x already begins with an apostrophe. It checks that reading back does not drop
    // a character that belonged to the text itself.
    rows[1] = {
        "02-4B-4D-00-00-02", "192.168.1.11", "255.255.255.0", "0.0.0.0", "\t=1", "'=x", "-", "-",
        "\rFAIELD"};
    // Location is free text a switch's operator typed in: the same rule.
    rows[0].location = "=cmd|' /C calc'!A0";
    rows[1].location = "-Hall 3";
    // The check below covers plain cells too: a bare "-" for ring or order may not follow a comma
    // either, so the export has to alter it like any other text with such a start.
    const std::string csv = DeviceTableCsv(rows);
    // No cell of the file starts with a formula character.
    for (const char* start : {",=", ",+", ",-", ",@", ",\t", ",\"=", ",\"\r"})
        EXPECT_EQ(csv.find(start), std::string::npos) << start << " in\n" << csv;
    const auto records = ReadCsv(csv);
    // The header is a record as well, so row i is found at records[i + 1].
    ASSERT_EQ(records.size(), 3u);
    for (size_t i = 0; i < rows.size(); ++i) {
        const DeviceTableRow& r = rows[i];
        // The fields must equal the original texts, so ReadCsv has to undo whatever DeviceTableCsv
        // did to the start of a cell. A change to one of the two needs the matching change in the
        // other.
        EXPECT_EQ(records[i + 1].fields,
                  (std::vector<std::string>{r.mac, r.ip, r.mask, r.gateway, r.model, r.version,
                                            r.ring, r.order, r.location, r.state}));
    }
    const AddressPlan plan = ParseAddressPlan(csv);
    ASSERT_TRUE(plan.ok()) << plan.errors[0].reason;
    ASSERT_EQ(plan.entries.size(), 2u);
    EXPECT_EQ(plan.entries[1].mac, "02-4B-4D-00-00-02");
    EXPECT_EQ(PlanAddressText(plan.entries[1].ip), "192.168.1.11");
}

// The request that readdresses a device follows its DeviceType: a type that
// no request serves is named before anything is sent.
TEST(AddressPlan, EachStepTakesThePathOfItsDeviceType) {
    const struct {
        const char* type;
        PlanPath path;
        PlanAction action;
        bool sends302, sends103;
    } cases[] = {
        {"0", PlanPath::kLinkLayer, PlanAction::kSend, true, false},
        {"1", PlanPath::kSpecific, PlanAction::kSend, false, true},
        {"", PlanPath::kEither, PlanAction::kSend, true, true},  // from reports
        {"7", PlanPath::kNone, PlanAction::kCannotChange, false, false},
    };
    const AddressPlan plan =
        ParseAddressPlan("mac,ip,mask,gateway\n02-00-00-00-00-01,10.0.0.11,255.0.0.0,0.0.0.0\n");
    ASSERT_TRUE(plan.ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        DeviceTableRow row;
        row.mac = "02-00-00-00-00-01";
        row.ip = "10.0.0.1";
        row.mask = "255.0.0.0";
        row.gateway = "0.0.0.0";
        row.deviceType = c.type;
        const auto steps = ComparePlan(plan.entries, {row});
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_EQ(steps[0].path, c.path);
        EXPECT_EQ(steps[0].action, c.action);
        // Passing true allows sending despite an address conflict. It must not make a step go out
        // that has no path, as with type 7.
        EXPECT_EQ(StepSends(steps[0], true), c.action == PlanAction::kSend);
        EXPECT_EQ(PathSendsIpSetting(steps[0].path), c.sends302);
        EXPECT_EQ(PathSendsSpecificSet(steps[0].path), c.sends103);
        // A device already holding its plan is unchanged, whatever its type.
        row.ip = "10.0.0.11";
        // The comparison with the plan has to come before the look at the type; otherwise type 7
        // would give kCannotChange here although nothing needs changing.
        EXPECT_EQ(ComparePlan(plan.entries, {row})[0].action, PlanAction::kUnchanged);
    }
}

// Mask and default gateway are the ones Entry() plans, so a row differs from its entry by address
// alone unless a test passes another gateway.
DeviceTableRow Seen(const std::string& mac, const std::string& ip,
                    const std::string& gateway = "10.0.0.1") {
    DeviceTableRow r;
    r.mac = mac;
    r.ip = ip;
    r.mask = "255.255.255.0";
    r.gateway = gateway;
    return r;
}

// Entries come from the real parser, so they have the form ComparePlan gets in use. Each is parsed
// from its own text, so the duplicate check never sees two of them together.
PlanEntry Entry(const std::string& mac, const std::string& ip) {
    const AddressPlan p =
        ParseAddressPlan("mac,ip,mask,gateway\n" + mac + "," + ip + ",255.255.255.0,10.0.0.1\n");
    EXPECT_TRUE(p.ok());
    // EXPECT_TRUE does not stop the helper, so at() is used: with no entry it throws and the test
    // fails, where [0] would read past the end.
    return p.entries.at(0);
}

TEST(AddressPlan, ComparedWithTheDevicesSeen) {
    const std::vector<PlanEntry> plan = {
        Entry("02-00-00-00-00-01", "10.0.0.21"),  // moves
        Entry("02-00-00-00-00-02", "10.0.0.22"),  // already there
        Entry("02-00-00-00-00-03", "10.0.0.23"),  // absent
        Entry("02-00-00-00-00-04", "10.0.0.50"),  // onto a device outside the plan
        Entry("02-00-00-00-00-05", "10.0.0.31"),  // onto the old address of a planned device
        Entry("02-00-00-00-00-06", "10.0.0.26"),  // same address, other gateway
    };
    const std::vector<DeviceTableRow> seen = {
        Seen("02-00-00-00-00-01", "10.0.0.31"),
        Seen("02-00-00-00-00-02", "10.0.0.22"),
        Seen("02-00-00-00-00-04", "10.0.0.34"),
        Seen("02-00-00-00-00-05", "10.0.0.35"),
        Seen("02-00-00-00-00-06", "10.0.0.26", "10.0.0.254"),
        Seen("02-00-00-00-00-99", "10.0.0.50"),  // not in the plan
        Seen("02-00-00-00-00-98", "10.0.0.50"),  // nor this
    };
    const auto steps = ComparePlan(plan, seen);
    // There is one step per plan entry, in plan order, also for the absent device. The seven rows
    // seen give only six steps because devices outside the plan count as possible conflicts and
    // get no step.
    ASSERT_EQ(steps.size(), plan.size());
    const PlanAction expected[] = {PlanAction::kSend,       PlanAction::kUnchanged,
                                   PlanAction::kNotPresent, PlanAction::kDuplicate,
                                   PlanAction::kSend,       PlanAction::kSend};
    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(steps[i].action, expected[i]) << i << " " << PlanActionName(steps[i].action);
    // The step keeps the row as it was seen, so the address before the change stays at hand.
    EXPECT_EQ(steps[0].seen.ip, "10.0.0.31");
    EXPECT_EQ(steps[3].conflicts,
              (std::vector<std::string>{"02-00-00-00-00-99", "02-00-00-00-00-98"}));
    EXPECT_TRUE(StepSends(steps[0], false));
    EXPECT_FALSE(StepSends(steps[1], true));
    EXPECT_FALSE(StepSends(steps[3], false));
    // The flag lets a conflicting step through and nothing more: the unchanged step above stays
    // unsent even with true.
    EXPECT_TRUE(StepSends(steps[3], true));
}

TEST(AddressPlan, OutcomeFromTheLatestRefreshThatHoldsTheDevice) {
    const std::vector<PlanEntry> plan = {Entry("02-00-00-00-00-01", "10.0.0.21")};
    const std::vector<DeviceTableRow> before = {Seen("02-00-00-00-00-01", "10.0.0.31")};
    const PlanStep step = ComparePlan(plan, before).at(0);
    const auto took = Seen("02-00-00-00-00-01", "10.0.0.21");
    const auto old = Seen("02-00-00-00-00-01", "10.0.0.31");
    const auto other = Seen("02-00-00-00-00-02", "10.0.0.40");
    const auto wrongGateway = Seen("02-00-00-00-00-01", "10.0.0.21", "10.0.0.9");
    // Refreshes are listed oldest first, and the last one that holds the device decides. In old,
    // took, other the third lacks it, so the second counts and gives kApplied; in took, old the
    // second holds it with the old address and gives kDidNotTake.
    struct Case {
        std::vector<std::vector<DeviceTableRow>> refreshes;
        PlanOutcome outcome;
    } cases[] = {
        {{{old}, {took}}, PlanOutcome::kApplied},
        {{{old}, {took}, {other}}, PlanOutcome::kApplied},  // silent in the last one
        {{{old}, {old}}, PlanOutcome::kDidNotTake},
        {{{took}, {old}}, PlanOutcome::kDidNotTake},  // went back
        {{{wrongGateway}}, PlanOutcome::kDidNotTake},
        {{{other}, {other}}, PlanOutcome::kNotSeen},
        {{}, PlanOutcome::kNotSeen},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyOutcome(step, c.refreshes), c.outcome)
            << PlanOutcomeName(ClassifyOutcome(step, c.refreshes));

    // Only the action differs from the step used above. For a device that was absent when the plan
    // was compared, the outcome is kNotSeen even if a later refresh shows it with the planned
    // address.
    PlanStep absent = step;
    absent.action = PlanAction::kNotPresent;
    EXPECT_EQ(ClassifyOutcome(absent, {{took}}), PlanOutcome::kNotSeen);
}

}  // namespace
