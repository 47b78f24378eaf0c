// The device table: duplicate addresses, the CSV writer and reader (quoting
// and a round trip), JSON, the terminal table and rows taken from the list.
#include "devlink/device_table.h"
#include "devlink/csv_text.h"
#include "devlink/duplicate_addresses.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

using namespace kelmora::devlink;

namespace {

using Macs = std::vector<std::string>;

TEST(DuplicateAddresses, EachSharedAddressWithItsHoldersInOrderOfAppearance) {
    const std::vector<AddressHolder> holders = {
        {"02-00-00-00-00-01", "10.0.0.5"},
        {"02-00-00-00-00-02", "10.0.0.9"},
        {"02-00-00-00-00-03", "10.0.0.9"},
        {"02-00-00-00-00-04", "10.0.0.5"},
        {"02-00-00-00-00-05", "0.0.0.0"},
        {"02-00-00-00-00-06", "0.0.0.0"},
        {"02-00-00-00-00-07", ""},
        {"02-00-00-00-00-08", ""},
        {"02-00-00-00-00-09", "10.0.0.7"},
        {"02-00-00-00-00-0a", "10.0.0.7"},  // the same device as 0A below, other case
        {"02-00-00-00-00-0A", "10.0.0.7"},
        {"02-00-00-00-00-0b", "10.0.0.5"},
    };
    const auto d = FindDuplicateAddresses(holders);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].ip, "10.0.0.5");
    // The parentheses are needed: braces do not group for the preprocessor, so the commas between
    // the MACs would split them into extra macro arguments.
    EXPECT_EQ(d[0].macs, (Macs{"02-00-00-00-00-01", "02-00-00-00-00-04", "02-00-00-00-00-0b"}));
    EXPECT_EQ(d[1].ip, "10.0.0.9");
    EXPECT_EQ(d[2].ip, "10.0.0.7");
    // MACs compare without regard to case, and the spelling met first is kept: 0a stays and 0A is
    // dropped as a repeat.
    EXPECT_EQ(d[2].macs, (Macs{"02-00-00-00-00-09", "02-00-00-00-00-0a"}));
    EXPECT_EQ(DuplicateAddressNote(d[1]),
              "Duplicate IP address 10.0.0.9: 02-00-00-00-00-02, 02-00-00-00-00-03");

    // One device listed twice with one address is no duplicate.
    EXPECT_TRUE(FindDuplicateAddresses(
                    {{"02-00-00-00-00-01", "10.0.0.1"}, {"02-00-00-00-00-01", "10.0.0.1"}})
                    .empty());
}

TEST(DuplicateAddresses, OtherHoldersOfAnAddress) {
    const std::vector<AddressHolder> holders = {
        {"02-00-00-00-00-01", "10.0.0.5"},
        {"02-00-00-00-00-02", "10.0.0.5"},
        {"02-00-00-00-00-03", "0.0.0.0"},
    };
    EXPECT_EQ(OtherHoldersOf(holders, "10.0.0.5", "02-00-00-00-00-01"), Macs{"02-00-00-00-00-02"});
    // A MAC that is not in the list excludes nobody, so both holders come back in list order.
    EXPECT_EQ(OtherHoldersOf(holders, "10.0.0.5", "02-00-00-00-00-09"),
              (Macs{"02-00-00-00-00-01", "02-00-00-00-00-02"}));
    // The device itself, written in lower case, is not another holder.
    EXPECT_EQ(OtherHoldersOf({{"02-4B-4D-00-00-0A", "10.0.0.8"}}, "10.0.0.8", "02-4b-4d-00-00-0a"),
              Macs{});
    EXPECT_TRUE(OtherHoldersOf(holders, "10.0.0.6", "").empty());
    EXPECT_TRUE(OtherHoldersOf(holders, "0.0.0.0", "02-00-00-00-00-01").empty());
}

// A comma, a quote, a line break or a leading blank forces quotes, and a quote inside is doubled.
// The leading blank counts because the reader trims unquoted fields and would lose it.
TEST(CsvText, FieldsAreQuotedOnlyWhereNeeded) {
    struct Case {
        const char* text;
        const char* field;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {" padded", "\" padded\""},
        {"M(3,4)(On,Off)", "\"M(3,4)(On,Off)\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CsvField(c.text), c.field) << c.text;
}

// A text a spreadsheet would run as a formula is written with a leading
// apostrophe and read back exactly as it was.
TEST(CsvText, FormulaTextsAreNeutralisedAndReadBackExactly) {
    // The mark goes before a text starting with =, +, -, @, tab or carriage return. A text that
    // already has apostrophes before such a character gets one more, so that taking away exactly
    // one restores it: '=x becomes ''=x and reads back as '=x. Other apostrophes, as in 'plain,
    // are left alone in both directions. Marking comes before quoting, so in the first case the
    // apostrophe stands inside the quotes.
    struct Case {
        const char* text;
        const char* field;
    } cases[] = {
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"=1+2", "'=1+2"},
        {"+1", "'+1"},
        {"-", "'-"},
        {"-2.5", "'-2.5"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tcmd", "'\tcmd"},
        {"\rcmd", "\"'\rcmd\""},
        {"'=already marked", "''=already marked"},
        {"''-", "'''-"},
        {"'plain", "'plain"},
        {"'", "'"},
        {"a=b", "a=b"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CsvField(c.text), c.field) << c.text;
        const auto back = ReadCsv(CsvLine({c.text, "next"}));
        ASSERT_EQ(back.size(), 1u) << c.text;
        EXPECT_EQ(back[0].fields, (Macs{c.text, "next"})) << c.text;
        EXPECT_EQ(RestoreFormula(NeutraliseFormula(c.text)), c.text);
    }
}

TEST(CsvText, ReadsQuotedFieldsBlankLinesAndLineNumbers) {
    // The byte order mark is a literal of its own because a hex escape takes in all hex digits
    // that follow: written together, \xBF would swallow the a of the first field. The reader has
    // to skip the mark, or that field would not equal a.
    const auto r = ReadCsv(
        "\xEF\xBB\xBF"
        "a, b ,\"c,d\"\r\n"
        "\n"
        "\"multi\nline\",\"say \"\"hi\"\"\",\n"
        "last");
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].line, 1);
    EXPECT_EQ(r[0].fields, (Macs{"a", "b", "c,d"}));
    EXPECT_EQ(r[1].line, 2);
    // A blank line is not skipped: it yields a record with one empty field.
    EXPECT_EQ(r[1].fields, Macs{""});
    EXPECT_EQ(r[2].line, 3);
    // The comma at the end of the line opens one more field, which is empty.
    EXPECT_EQ(r[2].fields, (Macs{"multi\nline", "say \"hi\"", ""}));
    EXPECT_EQ(r[3].line, 5);  // the quoted line break counts
    EXPECT_EQ(r[3].fields, Macs{"last"});
    for (const auto& rec : r)
        EXPECT_EQ(rec.error, "");
}

TEST(CsvText, MalformedQuotesAreErrorsOfTheirRecord) {
    auto open = ReadCsv("a,b\n\"open,c\nd\n");
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[1].line, 2);
    EXPECT_NE(open[1].error, "");
    // Text after a closing quote spoils its own record only; reading resumes with the next line.
    auto after = ReadCsv("\"x\"y,z\nnext\n");
    ASSERT_EQ(after.size(), 2u);
    EXPECT_NE(after[0].error, "");
    EXPECT_EQ(after[1].fields, Macs{"next"});
}

// Model and location contain commas and quotes, so every writer tested with this row has to quote
// or escape them. The duplicateIp flag keeps its default here.
DeviceTableRow Row(const std::string& mac, const std::string& ip) {
    DeviceTableRow r;
    r.mac = mac;
    r.ip = ip;
    r.mask = "255.255.255.0";
    r.gateway = "192.168.1.1";
    r.model = "VX-2008, rev \"B\"";
    r.version = "1.2.3";
    r.ring = "01";
    r.order = "03";
    r.location = "Hall 2, cabinet \"4\"";
    r.state = "SUCCESS";
    return r;
}

TEST(DeviceTable, CsvReadsBackToTheSameTexts) {
    std::vector<DeviceTableRow> rows = {Row("02-4B-4D-00-00-01", "192.168.1.10"),
                                        Row("02-4B-4D-00-00-02", "")};
    rows[1].state = "FAIELD";
    rows[1].model = " lead blank";
    const std::string csv = DeviceTableCsv(rows);
    // The + 1 keeps the newline in the compared text, which checks the CRLF ending. With no
    // newline at all, npos + 1 wraps to 0 and the empty text fails the comparison.
    EXPECT_EQ(csv.substr(0, csv.find('\n') + 1),
              "mac,ip,mask,gateway,model,version,ring,order,location,state\r\n");
    const auto records = ReadCsv(csv);
    ASSERT_EQ(records.size(), 3u);
    for (size_t i = 0; i < rows.size(); ++i) {
        // Record 0 is the header, so row i is record i + 1.
        const auto& f = records[i + 1].fields;
        ASSERT_EQ(f.size(), 10u);
        EXPECT_EQ(f[0], rows[i].mac);
        EXPECT_EQ(f[1], rows[i].ip);
        EXPECT_EQ(f[4], rows[i].model);
        EXPECT_EQ(f[8], rows[i].location);
        EXPECT_EQ(f[9], rows[i].state);
    }
}

TEST(DeviceTable, DuplicatesAreMarkedInJsonAndTable) {
    std::vector<DeviceTableRow> rows = {Row("02-4B-4D-00-00-01", "192.168.1.10"),
                                        Row("02-4B-4D-00-00-02", "192.168.1.11"),
                                        Row("02-4B-4D-00-00-03", "192.168.1.10")};
    rows[1].ring = "";
    // Marking has to come before the writers run: it sets duplicateIp in the rows themselves, and
    // the JSON and the table below show that flag.
    const auto duplicates = MarkDuplicateAddresses(&rows);
    ASSERT_EQ(duplicates.size(), 1u);
    EXPECT_EQ(duplicates[0].ip, "192.168.1.10");
    EXPECT_TRUE(rows[0].duplicateIp);
    EXPECT_FALSE(rows[1].duplicateIp);
    EXPECT_TRUE(rows[2].duplicateIp);

    const auto json = nlohmann::json::parse(DeviceTableJson(rows));
    ASSERT_EQ(json.size(), 3u);
    EXPECT_EQ(json[0]["mac"], "02-4B-4D-00-00-01");
    EXPECT_EQ(json[0]["model"], "VX-2008, rev \"B\"");
    EXPECT_EQ(json[0]["duplicate"], true);
    EXPECT_EQ(json[1]["duplicate"], false);
    EXPECT_EQ(json[1]["ring"], "");
    EXPECT_EQ(json[1]["location"], "Hall 2, cabinet \"4\"");

    // Every column starts at the same place on each line.
    const std::string text = DeviceTableText(rows);
    std::vector<std::string> lines;
    // Only text that ends in a newline is collected, so the count of four, a header and three
    // rows, also requires a newline after the last row.
    for (size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    ASSERT_EQ(lines.size(), 4u);
    const size_t ipAt = lines[0].find("IP");
    const size_t dupAt = lines[0].find("DUPLICATE");
    EXPECT_EQ(lines[1].find("192.168.1.10"), ipAt);
    // The substring runs to the end of the line, so an exact match also means that nothing is
    // padded after the last column.
    EXPECT_EQ(lines[1].substr(dupAt), "yes");
    EXPECT_EQ(lines[2].substr(dupAt), "-");
    EXPECT_NE(lines[2].find("  -  "), std::string::npos);  // the empty ring

    // A device's texts cannot move the terminal's cursor or start a line.
    rows[1].model = "KM\x1b[2J\nX";
    // ESC and the newline each become one question mark, while the printable [2J stays. The row
    // still takes one line, so the count below is again four.
    const std::string hostile = DeviceTableText(rows);
    EXPECT_NE(hostile.find("KM?[2J?X"), std::string::npos) << hostile;
    EXPECT_EQ(std::count(hostile.begin(), hostile.end(), '\n'), 4);
}

// A list of rows held in a map, as the window's list view holds them.
class FakeRows : public DeviceRows {
  public:
    std::map<int, std::string> texts;
    int RowCount() const override { return 1; }
    int FindRowByMac(std::string_view) const override { return -1; }
    int InsertRow(int row) override { return row; }
    void DeleteRow(int) override {}
    std::string ColumnText(int, int column) const override {
        // A lookup with operator[] would insert an entry and cannot be used in a const method. A
        // column that was never set reads as empty.
        auto it = texts.find(column);
        return it == texts.end() ? "" : it->second;
    }
    void SetText(int, int column, std::string_view text) override {
        texts[column] = std::string(text);
    }
};

TEST(DeviceTable, RowsComeFromTheirListColumnsAndReports) {
    FakeRows list;
    // Each column holds its own number, so a wrong mapping names the column it read.
    for (int c = 0; c < kListColumnCount; ++c)
        list.SetText(0, c, "col" + std::to_string(c));
    const DeviceTableRow r = TableRowFromList(list, 0);
    EXPECT_EQ(r.mac, "col1");
    EXPECT_EQ(r.ip, "col2");
    EXPECT_EQ(r.mask, "col3");
    EXPECT_EQ(r.gateway, "col4");
    EXPECT_EQ(r.model, "col5");
    EXPECT_EQ(r.version, "col6");
    EXPECT_EQ(r.ring, "col8");
    EXPECT_EQ(r.order, "col9");
    EXPECT_EQ(r.location, "col11");
    EXPECT_EQ(r.state, "col13");

    // These texts are filled by position, with the gateway before the mask, the reverse of the
    // table's order. Swapping the two would still compile and show only in the checks below.
    DeviceReportTexts report{"02-4B-4D-00-00-01", "10.0.0.2", "VX", "2.0", "",
                             "10.0.0.1",          "255.0.0.0"};
    const DeviceTableRow fromReport = TableRowFromReport(report);
    EXPECT_EQ(fromReport.gateway, "10.0.0.1");
    EXPECT_EQ(fromReport.mask, "255.0.0.0");
    EXPECT_EQ(fromReport.model, "VX");
    EXPECT_EQ(fromReport.state, "");
    EXPECT_EQ(fromReport.location, "");
}

}  // namespace
