// The firmware job report: what its JSON and CSV hold, cells a spreadsheet
// would run, where it goes and how a second report in the same second is named.
#include "core/rollout_report.h"
#include "core/csv_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using kelmora::core::ReadCsv;
using kelmora::core::RolloutReport;
using kelmora::core::RolloutRow;
using kelmora::core::RolloutState;
using nlohmann::json;
namespace fs = std::filesystem;

// Times in a fixed zone two hours east of UTC, whatever the machine's.
class FixedZone : public ::testing::Test {
  protected:
    // Saves the caller's TZ before replacing it, so TearDown can put it back. POSIX TZ strings
    // count westward, so "UTC-2" means two hours ahead of UTC, which is the +02:00 the tests
    // expect. A changed TZ is only certain to reach the local time functions after tzset.
    void SetUp() override {
        if (const char* tz = std::getenv("TZ"))
            oldTz_ = tz, hadTz_ = true;
        ::setenv("TZ", "UTC-2", 1);
        ::tzset();
    }
    // Unset and empty are different states for TZ, so a variable that was absent is removed again
    // instead of being set to "". The last tzset makes the C library drop the fixed zone.
    void TearDown() override {
        if (hadTz_)
            ::setenv("TZ", oldTz_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // A copy, because the pointer from getenv may no longer hold the old value once setenv has
    // run.
    std::string oldTz_;
    bool hadTz_ = false;
};

// 2027-01-02 13:30:00 UTC is 15:30:00 at +02:00.
constexpr double kWallAtZero = 1798896600.0 - 100;

// One row with every column filled and one with hardly any, so the tests see both a full device
// and the defaults.
RolloutReport SmallReport() {
    RolloutReport r;
    r.adapter = "{eth1}";
    r.server = "10.9.0.1";
    r.code = 112;
    r.policy = "keep-rings-up";
    r.atATime = 8;
    r.images.push_back({"/srv/fw/KM-R8.bin", "KM-R8", "3.2.0.0", "demo"});
    r.wallAtZero = kWallAtZero;
    // Row and job times are seconds on the job's clock; wallAtZero turns them into wall time.
    // Start 100 gives 15:30:00 local, and end 172 is 72 s later, 15:31:12.
    r.startSec = 100;
    r.endSec = 172;
    RolloutRow done;
    done.mac = "02-4B-4D-00-00-01";
    done.ip = "10.9.0.101";
    done.model = "KM-R8";
    // The comma is deliberate: it forces the CSV writer to quote this cell.
    done.location = "Hall 3, press line 07";
    done.ring = 2;
    done.order = 1;
    done.versionBefore = "3.1.4";
    done.versionAfter = "3.2.0";
    done.state = RolloutState::Done;
    done.startSec = 100;
    done.endSec = 160;
    // No ip, model, location, ring or order is set: this row stands for a device outside rings,
    // whose ring must come out as null in JSON and as an empty cell in CSV.
    RolloutRow forged;
    forged.mac = "02-4B-4D-00-00-09";
    forged.state = RolloutState::NotVerified;
    forged.reason = "said Ready OK, but the server has not served KM-R8.bin whole to 10.9.0.109";
    forged.startSec = 101;
    forged.endSec = 171;
    r.rows = {done, forged};
    return r;
}

TEST_F(FixedZone, JsonHoldsTheJobAndEveryDeviceWithLocalTimes) {
    const json j = json::parse(kelmora::core::ReportJson(SmallReport()));
    EXPECT_EQ(j["adapter"], "{eth1}");
    EXPECT_EQ(j["server"], "10.9.0.1");
    EXPECT_EQ(j["code"], 112);
    EXPECT_EQ(j["policy"], "keep-rings-up");
    EXPECT_EQ(j["at_a_time"], 8);
    EXPECT_EQ(j["started"], "2027-01-02T15:30:00+02:00");
    EXPECT_EQ(j["ended"], "2027-01-02T15:31:12+02:00");
    ASSERT_EQ(j["images"].size(), 1u);
    EXPECT_EQ(j["images"][0]["name"], "KM-R8");
    EXPECT_EQ(j["images"][0]["version"], "3.2.0.0");
    EXPECT_EQ(j["images"][0]["path"], "/srv/fw/KM-R8.bin");
    ASSERT_EQ(j["devices"].size(), 2u);
    const json& d = j["devices"][0];
    EXPECT_EQ(d["mac"], "02-4B-4D-00-00-01");
    EXPECT_EQ(d["ip"], "10.9.0.101");
    EXPECT_EQ(d["model"], "KM-R8");
    EXPECT_EQ(d["location"], "Hall 3, press line 07");
    EXPECT_EQ(d["ring"], 2);
    EXPECT_EQ(d["order"], 1);
    EXPECT_EQ(d["version_before"], "3.1.4");
    EXPECT_EQ(d["version_after"], "3.2.0");
    EXPECT_EQ(d["result"], "Done");
    // Row times use the same conversion as the job's: 100 gives 15:30:00 and 160 gives 15:31:00.
    EXPECT_EQ(d["start"], "2027-01-02T15:30:00+02:00");
    EXPECT_EQ(d["end"], "2027-01-02T15:31:00+02:00");
    const json& f = j["devices"][1];
    EXPECT_EQ(f["result"], "Not verified");
    EXPECT_TRUE(f["ring"].is_null()) << "outside rings";
    EXPECT_NE(f["reason"].get<std::string>().find("has not served"), std::string::npos);
    // The totals are keyed by the same text a device carries in "result", so a changed state label
    // must change in both places.
    EXPECT_EQ(j["results"]["Done"], 1);
    EXPECT_EQ(j["results"]["Not verified"], 1);
}

TEST_F(FixedZone, CsvHoldsTheJobThenOneQuotedLinePerDevice) {
    const std::string csv = kelmora::core::ReportCsv(SmallReport());
    const auto records = ReadCsv(csv);
    // The job's name and value lines, a blank line, the device header, the devices.
    std::map<std::string, std::vector<std::string>> job;
    // Declared outside the loop because it ends on the blank separator record, and the later
    // checks count from there.
    size_t i = 0;
    // ReadCsv gives a blank line as one record with a single empty field. The size check ends the
    // loop if no such record exists. Lines are stored by their first field, so a repeated name
    // would keep only its last line; the sample has one image.
    for (; i < records.size() && !(records[i].fields.size() == 1 && records[i].fields[0].empty());
         ++i)
        job[records[i].fields[0]] = records[i].fields;
    // Field 0 is the name, field 1 the value. at() throws on a missing line, where [] on the empty
    // vector would be undefined.
    EXPECT_EQ(job["adapter"].at(1), "{eth1}");
    EXPECT_EQ(job["server"].at(1), "10.9.0.1");
    EXPECT_EQ(job["code"].at(1), "112");
    EXPECT_EQ(job["policy"].at(1), "keep-rings-up");
    EXPECT_EQ(job["at_a_time"].at(1), "8");
    EXPECT_EQ(job["started"].at(1), "2027-01-02T15:30:00+02:00");
    EXPECT_EQ(job["image"],
              (std::vector<std::string>{"image", "/srv/fw/KM-R8.bin", "KM-R8", "3.2.0.0", "demo"}));
    // Blank line, header and two devices make four records from i on. This must be an ASSERT,
    // since the checks below index up to i + 3.
    ASSERT_EQ(records.size(), i + 4);
    EXPECT_EQ(records[i + 1].fields,
              (std::vector<std::string>{"mac", "ip", "model", "location", "ring", "order",
                                        "version_before", "version_after", "result", "reason",
                                        "start", "end"}));
    EXPECT_EQ(
        records[i + 2].fields,
        (std::vector<std::string>{"02-4B-4D-00-00-01", "10.9.0.101", "KM-R8",
                                  "Hall 3, press line 07", "2", "1", "3.1.4", "3.2.0", "Done", "",
                                  "2027-01-02T15:30:00+02:00", "2027-01-02T15:31:00+02:00"}));
    // Columns follow the header above: 4 is ring, 8 is result.
    EXPECT_EQ(records[i + 3].fields[4], "") << "outside rings: no ring number";
    EXPECT_EQ(records[i + 3].fields[8], "Not verified");
    // RFC 4180: a comma means quotes; lines end in CR LF.
    EXPECT_NE(csv.find(",\"Hall 3, press line 07\","), std::string::npos);
    // Checks the first line end only. Without any CR LF the right side wraps from npos to 0, so a
    // file with bare LF, or with no line end at all, fails too.
    EXPECT_EQ(csv.find('\n'), csv.find("\r\n") + 1);
}

// Device texts come from the network: a spreadsheet must not run them.
TEST(RolloutReport, CellsASpreadsheetWouldRunGetALeadingApostrophe) {
    // The cell is the exact text in the file. The apostrophe goes in first and quoting follows, so
    // it sits inside the quotes and inner quotes are doubled. A carriage return needs quotes, a
    // tab does not.
    const struct {
        const char* text;
        const char* cell;
    } cases[] = {
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"+1", "'+1"},
        {"-cmd", "'-cmd"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tTab", "'\tTab"},
        {"\rCR", "\"'\rCR\""},
        {"Hall 3", "Hall 3"},
    };
    for (const auto& c : cases) {
        RolloutReport r;
        RolloutRow row;
        row.mac = "02-4B-4D-00-00-01";
        row.location = c.text;
        r.rows = {row};
        const std::string csv = kelmora::core::ReportCsv(r);
        // Searches the raw text, because a CSV reader would hide the quoting. The three commas
        // close the MAC and the empty ip and model; the comma after the cell makes the match cover
        // it whole, so "Hall 3" proves that plain text gains nothing.
        EXPECT_NE(csv.find("02-4B-4D-00-00-01,,," + std::string(c.cell) + ","), std::string::npos)
            << c.text << "\n"
            << csv;
    }
}

// A trailing slash is not doubled, and a relative XDG_DATA_HOME counts as unset. With no absolute
// path in either variable the folder is empty, which WriteReport must refuse.
TEST(RolloutReport, FolderFollowsXdgDataHomeThenHome) {
    const struct {
        const char* xdg;
        const char* home;
        const char* folder;
    } cases[] = {
        {"/data", "/home/ana", "/data/kelmora/reports"},
        {"/data/", "/home/ana", "/data/kelmora/reports"},
        {"relative/data", "/home/ana", "/home/ana/.local/share/kelmora/reports"},
        {"", "/home/ana", "/home/ana/.local/share/kelmora/reports"},
        {"", "", ""},
        {"", "relative", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kelmora::core::ReportFolder(c.xdg, c.home), c.folder)
            << "XDG_DATA_HOME=" << c.xdg << " HOME=" << c.home;

    ::setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
    // The form without arguments reads the environment itself.
    EXPECT_EQ(kelmora::core::ReportFolder(), "/tmp/xdg-data/kelmora/reports");
    ::unsetenv("XDG_DATA_HOME");
}

class ReportFiles : public FixedZone {
  protected:
    // The base SetUp has to be called by hand, since this override replaces it and the file names
    // depend on the fixed zone. The process id keeps parallel runs apart, and remove_all clears
    // what an earlier run with the same id left.
    void SetUp() override {
        FixedZone::SetUp();
        dir_ = fs::temp_directory_path() / ("kelmora-report-test-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        oldMask_ = ::umask(0);  // the modes come from the writer alone
    }
    void TearDown() override {
        ::umask(oldMask_);
        fs::remove_all(dir_);
        FixedZone::TearDown();
    }
    // Permission bits only, without the file type. The struct starts zeroed, so a failed stat
    // yields 0, which matches no expected mode.
    static unsigned Mode(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 0777;
    }
    fs::path dir_;
    mode_t oldMask_ = 0;
};

TEST_F(ReportFiles, SecondReportInTheSameSecondGetsANumberAndModesArePrivate) {
    const fs::path folder = dir_ / "data" / "kelmora" / "reports";
    const RolloutReport report = SmallReport();
    // The fraction is dropped in the file name: 172.4 still gives 153112, in local time.
    const double end = kWallAtZero + 172.4;
    std::string error;
    const std::string first = kelmora::core::WriteReport(report, folder, end, &error);
    ASSERT_FALSE(first.empty()) << error;
    EXPECT_EQ(first, (folder / "firmware-20270102-153112.json").string());
    EXPECT_TRUE(fs::exists(folder / "firmware-20270102-153112.csv"));
    // A CSV left alone under the next name is not written over either.
    std::ofstream(folder / "firmware-20270102-153112-2.csv") << "someone else's";
    // JSON and CSV share one name, so a number is free only if neither file exists. The lone
    // -2.csv therefore moves the pair to -3, and no -2.json may remain.
    const std::string third = kelmora::core::WriteReport(report, folder, end, &error);
    EXPECT_EQ(third, (folder / "firmware-20270102-153112-3.json").string()) << error;
    EXPECT_FALSE(fs::exists(folder / "firmware-20270102-153112-2.json"));
    std::ifstream in(folder / "firmware-20270102-153112-2.csv");
    std::stringstream kept;
    kept << in.rdbuf();
    EXPECT_EQ(kept.str(), "someone else's");

    // SetUp removed dir_, so the writer made all four levels, and each one must be private, not
    // just the last.
    for (const fs::path& p : {dir_, dir_ / "data", dir_ / "data" / "kelmora", folder})
        EXPECT_EQ(Mode(p), 0700u) << p;
    EXPECT_EQ(Mode(first), 0600u);
    EXPECT_EQ(Mode(folder / "firmware-20270102-153112.csv"), 0600u);
    std::ifstream json(first);
    std::stringstream text;
    text << json.rdbuf();
    EXPECT_EQ(text.str(), kelmora::core::ReportJson(report));
}

TEST_F(ReportFiles, AFolderThatCannotBeMadeIsAnError) {
    fs::create_directories(dir_);
    // A plain file in the middle of the path makes creating the folder fail whatever rights the
    // test runs with.
    std::ofstream(dir_ / "file") << "x";
    std::string error;
    EXPECT_TRUE(
        kelmora::core::WriteReport(SmallReport(), (dir_ / "file" / "reports").string(), 0, &error)
            .empty());
    EXPECT_FALSE(error.empty());
    // Cleared so that the last check sees the message of the second call, not the first one's.
    error.clear();
    EXPECT_TRUE(kelmora::core::WriteReport(SmallReport(), "", 0, &error).empty());
    EXPECT_FALSE(error.empty());
}

}  // namespace
