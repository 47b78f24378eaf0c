// The journal: its lines, the chain and what breaks it, rotation, several
// writers on one file, and writes that fail (an unwritable folder, a full disk).
#include "core/journal_chain.h"
#include "core/journal_files.h"
#include "core/journal_follow.h"
#include "core/journal_query.h"
#include "core/journal_record.h"
#include "core/journal_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelmora::core {
namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary folder with a journal path in it, and helpers to write
// records, read the files back and take them apart into lines.
class JournalFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/journal-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The two folders above the file do not exist yet. The writer has to create them, which
        // lets the tests check their permissions or put something in their place.
        path_ = dir_ + "/state/kelmora/journal.jsonl";
    }
    void TearDown() override {
        // The mount has to go first, since a folder with a file system mounted on it cannot be
        // removed. MNT_DETACH works even if a file there is still open, as after a test that
        // failed halfway.
        if (mounted_)
            ::umount2(mountPoint_.c_str(), MNT_DETACH);
        fs::remove_all(dir_);
    }
    JournalSettings Settings() const {
        JournalSettings s;
        s.path = path_;
        s.program = "journal_test";
        s.systemJournal = false;
        return s;
    }
    static JournalEntry Entry(int i, const std::string& mac = "02-4B-4D-00-00-01") {
        JournalEntry e;
        e.event = JournalEvent::kIpSet;
        e.result = "sent";
        e.device = mac;
        e.adapter = "veth-a";
        e.details = {{"n", i}, {"ip", "10.0.0." + std::to_string(i % 250 + 1)}};
        return e;
    }
    // Each call opens a writer of its own, so a second call also tests that a new writer continues
    // the chain it finds. The hash is read after the flush, when the appended records have been
    // dealt with.
    void WriteRecords(int count, JournalSettings s) {
        JournalWriter w(std::move(s));
        for (int i = 0; i < count; ++i)
            w.Append(Entry(i));
        ASSERT_TRUE(w.Flush());
        lastHash_ = w.LastHash();
    }
    // Files come oldest first, the current one last; the rotation test picks them by position. Any
    // reading error fails the test that asked.
    std::vector<JournalFileText> Files() const {
        std::string error;
        auto files = ReadJournalFiles(path_, &error);
        EXPECT_EQ(error, "");
        return files;
    }
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    // The opposite of Lines: getline drops the line ends and this puts one behind each line, so an
    // unedited journal comes out byte for byte as it was.
    static std::string Join(const std::vector<std::string>& lines) {
        std::string out;
        for (const auto& l : lines)
            out += l + "\n";
        return out;
    }

    std::string dir_, path_, lastHash_, mountPoint_;
    bool mounted_ = false;
};

TEST(JournalLine, FieldsHashAndTime) {
    JournalEntry e;
    e.event = JournalEvent::kPcAddress;
    e.result = "ok";
    e.adapter = "eth1";
    e.wallSec = 1798900212.345;  // 2027-01-02T14:30:12.345Z
    // The lone byte FF is not valid UTF-8. It must end up as the replacement character, bytes EF
    // BF BD, because a JSON text may not hold it and one bad device text must not cost the record.
    e.details = {{"old", "10.0.0.1"}, {"location", std::string("Hall \xff")}};
    JournalOrigin o{"ana", "pc7", "veyra", 4711};
    std::string hash;
    // The 7 is the sequence number and kGenesisHash takes the place of the previous record's hash.
    // The line's own hash comes back through the last argument, for the next record to build on.
    const std::string line = FormatJournalLine(e, o, 7, kGenesisHash, &hash);
    auto j = nlohmann::json::parse(line);
    EXPECT_EQ(j["time"], "2027-01-02T14:30:12.345Z");
    EXPECT_EQ(j["category"], "change");
    EXPECT_EQ(j["type"], "pc_address");
    EXPECT_EQ(j["event_id"], 1006);
    EXPECT_EQ(j["user"], "ana");
    EXPECT_EQ(j["seq"], 7);
    EXPECT_EQ(j["details"]["location"], "Hall \xEF\xBF\xBD");  // not UTF-8: replaced
    EXPECT_EQ(j["hash"], hash);
    std::string_view body, h;
    // The split gives the line up to its hash field and the hash itself. The hash covers just that
    // first part, as it cannot cover itself.
    ASSERT_TRUE(SplitJournalLine(line, &body, &h));
    EXPECT_EQ(Sha256Hex(body), h);
    // The published SHA-256 test value for "abc", which shows that the function is right in itself
    // and not only in agreement with the writer.
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The same moment is written in several ways: 15:30:12 at +01:00 is 14:30:12 UTC, and leaving out
// the seconds gives a value 12 lower. An impossible month and an incomplete offset must be refused
// rather than guessed at.
TEST(JournalLine, TimeTexts) {
    struct Case {
        const char* text;
        bool ok;
        double expect;  // UTC seconds; < 0: local, checked against mktime
    } cases[] = {
        {"2027-01-02T14:30:12.345Z", true, 1798900212.345},
        {"2027-01-02T15:30:12+01:00", true, 1798900212},
        {"2027-01-02T14:30Z", true, 1798900200},
        {"2027-01-02", true, -1},
        {"2027-01-02 14:30", true, -1},
        {"2027-13-02", false, 0},
        {"yesterday", false, 0},
        {"2027-01-02T14:30+1", false, 0},
    };
    for (const Case& c : cases) {
        double at = 0;
        EXPECT_EQ(ParseTimeText(c.text, &at), c.ok) << c.text;
        if (c.ok && c.expect >= 0) {
            EXPECT_NEAR(at, c.expect, 1e-6) << c.text;
        }
    }
    // 0.9996 s rounds to 1000 ms, which must carry into the next second. Rounding the milliseconds
    // alone would print a fraction of four digits.
    EXPECT_EQ(Rfc3339Utc(1798900212.9996), "2027-01-02T14:30:13.000Z");
}

TEST_F(JournalFolder, ChainIsWholeAndFilesArePrivate) {
    WriteRecords(50, Settings());
    const auto files = Files();
    ASSERT_EQ(files.size(), 1u);
    // Passing the last hash asks for more than an unbroken chain: a record with that checksum must
    // be present.
    const ChainCheck check = VerifyJournal(files, kDefaultJournalKeepFiles, lastHash_);
    // The message is evaluated only when the check fails, so breaks[0] is not touched while the
    // list is empty.
    EXPECT_TRUE(check.Ok()) << check.breaks[0].what;
    EXPECT_TRUE(check.fromStart);
    EXPECT_EQ(check.records, 50u);
    EXPECT_EQ(check.head, lastHash_);
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    // The mask leaves only the permission bits, as st_mode also holds the file type.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir_ + "/state/kelmora").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A second run goes on with the chain.
    WriteRecords(5, Settings());
    const ChainCheck again = VerifyJournal(Files(), kDefaultJournalKeepFiles);
    EXPECT_TRUE(again.Ok());
    // 50 records of the first run and 5 of the second: numbering goes on instead of starting again
    // at 1.
    EXPECT_EQ(again.lastSeq, 55u);
}

TEST_F(JournalFolder, TamperingIsFound) {
    WriteRecords(10, Settings());
    const std::vector<std::string> good = Lines(Files()[0].text);
    // Gives a changed line a hash that fits its new content. The line is then right in itself, and
    // only the link from the next record can show the change.
    auto rehash = [](std::string line) {
        std::string_view body, hash;
        EXPECT_TRUE(SplitJournalLine(line, &body, &hash));
        const std::string b(body);
        return b + ",\"hash\":\"" + Sha256Hex(b) + "\"}";
    };
    // Changes the first match only. The text must be present: for one that is not found,
    // std::string::replace throws.
    auto replace = [](std::string s, const std::string& from, const std::string& to) {
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // Each edit gets its own copy of the lines, so the cases do not affect each other. Lines count
    // from 1, and 0 marks a finding that belongs to no line.
    struct Case {
        const char* name;
        std::function<std::string(std::vector<std::string>)> edit;
        size_t line;       // where the break is named
        const char* says;  // part of the finding
        bool withHead = false;
    } cases[] = {
        {"changed line",
         [&](auto l) {
             l[3] = replace(l[3], "10.0.0.4", "10.0.0.9");
             return Join(l);
         },
         4, "record 4 was changed"},
        {"changed last line",
         [&](auto l) {
             // No record follows the last one, so its own hash is the only thing that can show the
             // change.
             l[9] = replace(l[9], "\"sent\"", "\"none\"");
             return Join(l);
         },
         10, "record 10 was changed"},
        {"changed line, its hash made again",
         [&](auto l) {
             l[3] = rehash(replace(l[3], "10.0.0.4", "10.0.0.9"));
             return Join(l);
         },
         5, "record 5 does not follow the one before"},
        {"removed line",
         [&](auto l) {
             l.erase(l.begin() + 4);
             return Join(l);
         },
         5, "record 5 missing before record 6"},
        {"reordered lines",
         [&](auto l) {
             std::swap(l[2], l[3]);
             return Join(l);
         },
         3, "record 3 missing before record 4"},
        {"last line cut short",
         [&](auto l) {
             std::string t = Join(l);
             // The 30 bytes take away the line end and part of the hash, as if writing had stopped
             // in the middle.
             return t.substr(0, t.size() - 30);
         },
         10, "cut short"},
        {"a line cut in the middle",
         [&](auto l) {
             l[6] = l[6].substr(0, 80);
             return Join(l);
         },
         7, "not a journal record"},
        {"first line removed",
         [&](auto l) {
             // One file is fewer than the number kept, so rotation cannot explain a journal that
             // starts at record 2.
             l.erase(l.begin());
             return Join(l);
         },
         1, "record 1 are missing"},
        {"last lines removed, against the report's checksum",
         [&](auto l) {
             // The seven records left form a whole chain, so nothing within the journal shows the
             // loss. It takes the checksum noted elsewhere, here the hash of record 10.
             l.resize(7);
             return Join(l);
         },
         0, "no record has the checksum", true},
    };
    for (const Case& c : cases) {
        const std::vector<JournalFileText> files = {{"journal.jsonl", c.edit(good)}};
        const ChainCheck check =
            VerifyJournal(files, kDefaultJournalKeepFiles,
                          c.withHead ? std::optional<std::string>(lastHash_) : std::nullopt);
        ASSERT_FALSE(check.Ok()) << c.name;
        EXPECT_EQ(check.breaks[0].line, c.line) << c.name << ": " << check.breaks[0].what;
        EXPECT_NE(check.breaks[0].what.find(c.says), std::string::npos)
            << c.name << ": " << check.breaks[0].what;
    }
    // The same lines untouched, against the same checksum: whole.
    EXPECT_TRUE(VerifyJournal({{"journal.jsonl", Join(good)}}, 8, lastHash_).Ok());
}

TEST_F(JournalFolder, RotationKeepsTheChain) {
    JournalSettings s = Settings();
    // Small enough for 200 records to fill more than the three files kept, so the oldest ones are
    // really deleted.
    s.maxBytes = 4096;
    s.keepFiles = 3;
    {
        JournalWriter w(s);
        for (int i = 0; i < 200; ++i) {
            w.Append(Entry(i));
            if (i % 7 == 0) {
                ASSERT_TRUE(w.Flush());  // batches of several sizes
            }
        }
        ASSERT_TRUE(w.Flush());
    }
    auto files = Files();
    ASSERT_EQ(files.size(), 3u);
    for (const auto& f : files) {
        // A file may end somewhat above the limit, and 2048 bytes is the room this test grants for
        // it.
        EXPECT_LE(f.text.size(), 4096u + 2048u) << f.name;
    }
    ChainCheck check = VerifyJournal(files, 3);
    EXPECT_TRUE(check.Ok()) << check.breaks[0].what;
    EXPECT_FALSE(check.fromStart);  // the oldest were rotated away
    EXPECT_EQ(check.lastSeq, 200u);

    // A rotated file missing: in the middle, and the oldest.
    auto middle = files;
    middle.erase(middle.begin() + 1);
    check = VerifyJournal(middle, 3);
    ASSERT_EQ(check.breaks.size(), 2u);  // too few files, and the gap where one was
    // The gap is reported at the first line of the file behind it, since that record's predecessor
    // is the one not found.
    EXPECT_EQ(check.breaks[1].file, files[2].name);
    EXPECT_EQ(check.breaks[1].line, 1u);
    EXPECT_NE(check.breaks[1].what.find("a rotated file is missing"), std::string::npos)
        << check.breaks[1].what;
    auto oldest = files;
    oldest.erase(oldest.begin());
    // The two files left are a whole chain, and a start after record 1 is normal once files were
    // rotated away. Only the count, two files where three are kept, shows that one was removed.
    check = VerifyJournal(oldest, 3);
    ASSERT_FALSE(check.Ok());
    EXPECT_NE(check.breaks[0].what.find("a rotated file was removed"), std::string::npos);
}

TEST_F(JournalFolder, TwoWritersShareOneChain) {
    JournalSettings a = Settings(), b = Settings();
    b.program = "veyractl";
    // Both get the same limit, since either writer may be the one that rotates the shared file.
    a.maxBytes = b.maxBytes = 16384;
    {
        // Both are open at the same time, so neither can rely on the last hash it wrote itself:
        // the other may have added records since. A stale hash or number would break the chain or
        // leave the total short of 2 * 300.
        JournalWriter wa(a), wb(b);
        for (int i = 0; i < 300; ++i) {
            wa.Append(Entry(i));
            wb.Append(Entry(i, "02-4B-4D-00-00-02"));
        }
        ASSERT_TRUE(wa.Flush());
        ASSERT_TRUE(wb.Flush());
    }
    const ChainCheck check = VerifyJournal(Files(), kDefaultJournalKeepFiles);
    EXPECT_TRUE(check.Ok()) << check.breaks[0].file << ":" << check.breaks[0].line << " "
                            << check.breaks[0].what;
    EXPECT_EQ(check.lastSeq, 600u);
}

TEST_F(JournalFolder, UnwritableFolderIsSaidOnceAndNeverBlocks) {
    // A regular file where a folder is needed makes creating the path fail for root as well, which
    // file permissions would not do.
    std::ofstream(dir_ + "/state") << "a file where the folder should be";
    JournalWriter w(Settings());
    for (int i = 0; i < 3; ++i)
        w.Append(Entry(i));
    // Flush returns true although nothing was written: it tells that the waiting records were
    // dealt with, not that they reached the disk. Failures are told by TakeProblem alone.
    EXPECT_TRUE(w.Flush());
    // Taking the problem also removes it. The append further down fails for the same reason but
    // belongs to the same run of failures, so nothing new is reported.
    auto problem = w.TakeProblem();
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find("journal cannot be written"), std::string::npos) << *problem;
    EXPECT_NE(problem->find(dir_ + "/state"), std::string::npos) << *problem;
    w.Append(Entry(4));
    EXPECT_TRUE(w.Flush());
    EXPECT_FALSE(w.TakeProblem().has_value());  // once per run of failures
}

TEST_F(JournalFolder, ReadOnlyFileAsUser) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes a read-only file all the same; the folder case covers root";
    WriteRecords(1, Settings());
    // Owner read only. The writer that made the file is already gone, so the next one has to open
    // it anew and meets the permission.
    ASSERT_EQ(::chmod(path_.c_str(), 0400), 0);
    JournalWriter w(Settings());
    w.Append(Entry(1));
    EXPECT_TRUE(w.Flush());
    EXPECT_TRUE(w.TakeProblem().has_value());
}

TEST_F(JournalFolder, FullDiskLosesNoLineAndSaysHowManyWereLost) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    mountPoint_ = dir_ + "/state";
    fs::create_directories(mountPoint_);
    // 64 KiB fill up within the 2000 records tried below, and the real disk is not touched.
    ASSERT_EQ(::mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, "size=64k"), 0);
    mounted_ = true;
    JournalWriter w(Settings());
    std::optional<std::string> problem;
    int written = 0;
    for (; written < 2000 && !problem; ++written) {
        w.Append(Entry(written));
        // Flushing after each record makes the loop stop at the first one that did not fit, so
        // exactly one record is lost up to here.
        ASSERT_TRUE(w.Flush());
        problem = w.TakeProblem();
    }
    ASSERT_TRUE(problem.has_value()) << "the tmpfs never filled";
    EXPECT_NE(problem->find("No space left"), std::string::npos) << *problem;
    // The second lost record. It raises no new problem but has to be counted, which is why the
    // journal reports 2 later on.
    w.Append(Entry(9999));
    ASSERT_TRUE(w.Flush());
    EXPECT_FALSE(w.TakeProblem().has_value());
    // Whole lines only, the chain whole.
    ChainCheck check = VerifyJournal(Files(), kDefaultJournalKeepFiles);
    EXPECT_TRUE(check.Ok()) << check.breaks[0].what;
    // Room again: the next record is preceded by how many were lost.
    ASSERT_EQ(::truncate(path_.c_str(), 0), 0);
    w.Append(Entry(10000));
    ASSERT_TRUE(w.Flush());
    auto records = ReadJournalRecords(Files(), {});
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["type"], "records_lost");
    EXPECT_EQ(records[0]["details"]["records"], 2);
    EXPECT_EQ(records[1]["details"]["n"], 10000);
}

TEST_F(JournalFolder, Filters) {
    {
        JournalWriter w(Settings());
        w.Append(Entry(1, "02-4B-4D-00-00-01"));
        w.Append(Entry(2, "02-4B-4D-00-00-02"));
        JournalEntry login;
        login.event = JournalEvent::kLogin;
        login.result = "ok";
        // A time long past, set by hand, so that the filter from second 2000 on leaves out this
        // record and keeps the two others.
        login.wallSec = 1000;  // 1970
        w.Append(login);
        ASSERT_TRUE(w.Flush());
    }
    const auto files = Files();
    JournalFilter byDevice;
    // Written with colons and small letters, unlike the stored form, so the filter has to
    // normalise the address before comparing.
    byDevice.device = "02:4b:4d:00:00:02";
    ASSERT_EQ(ReadJournalRecords(files, byDevice).size(), 1u);
    EXPECT_EQ(ReadJournalRecords(files, byDevice)[0]["details"]["n"], 2);
    JournalFilter byCategory;
    byCategory.category = JournalCategory::kAccess;
    EXPECT_EQ(ReadJournalRecords(files, byCategory).size(), 1u);
    JournalFilter since;
    since.since = 2000;
    EXPECT_EQ(ReadJournalRecords(files, since).size(), 2u);
    JournalFilter text;
    // Only Entry(2) has this address in its details, as the address is one above the number.
    text.text = "10.0.0.3";
    EXPECT_EQ(ReadJournalRecords(files, text).size(), 1u);
    EXPECT_EQ(NormalMac("02:4b:4d:00:00:0a"), "02-4B-4D-00-00-0A");
    EXPECT_EQ(NormalMac("02-4B"), "");
    const std::string shown = JournalRecordText(ReadJournalRecords(files, byDevice)[0]);
    // The details are listed by key, so ip stands before n although Entry names n first; the JSON
    // object sorts its keys.
    EXPECT_NE(shown.find("change  ip_set  sent  02-4B-4D-00-00-02  ip=10.0.0.3 n=2"),
              std::string::npos)
        << shown;
}

}  // namespace
}  // namespace kelmora::core

namespace kelmora::core {
namespace {

// The window's history follows the journal: everything once, then only the
// lines appended, a line still being written left for later, and
// everything again after a rotation.
TEST_F(JournalFolder, FollowerReadsWhatWasAppended) {
    JournalSettings s = Settings();
    // Large enough that the first seven records stay in one file. The limit is lowered further
    // down to force a rotation.
    s.maxBytes = 16384;
    WriteRecords(5, s);
    JournalFollower follower(path_);
    bool restart = false;
    std::string error;
    std::vector<JournalLine> got = follower.Poll(&restart, &error);
    // The first poll also counts as a restart. The flag tells the caller that the lines returned
    // replace what it holds instead of adding to it.
    EXPECT_TRUE(restart);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got.back().record["seq"], 5);
    EXPECT_TRUE(follower.Poll(&restart, &error).empty());  // nothing new

    {
        JournalWriter w(s);
        w.Append(Entry(5));
        w.Append(Entry(6));
        ASSERT_TRUE(w.Flush());
    }
    {
        std::ofstream half(path_, std::ios::app);
        // There is no line end, so the follower must hold this back and return only records 6 and
        // 7.
        half << "{\"seq\":8,\"time\":";  // a writer in the middle of a line
    }
    got = follower.Poll(&restart, &error);
    EXPECT_FALSE(restart);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].record["seq"], 6);
    EXPECT_EQ(got[1].record["seq"], 7);
    EXPECT_EQ(got[1].text.back(), '}');

    // Cut the half line off again (as a failed write is undone), then
    // rotate: the whole journal, every file, once more.
    std::string text;
    {
        std::ifstream in(path_);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    {
        std::ofstream out(path_, std::ios::trunc);
        // Keeps the text up to and including the last line end, so the next writer finds a journal
        // that ends with record 7.
        out << text.substr(0, text.rfind('\n') + 1);
    }
    s.maxBytes = 2048;
    WriteRecords(20, s);
    got = follower.Poll(&restart, &error);
    EXPECT_TRUE(restart);
    EXPECT_EQ(error, "");
    // 7 records from before and 20 new ones. Since the list begins at record 1, the lines in the
    // rotated files were read as well as those in the current one.
    ASSERT_EQ(got.size(), 27u);
    EXPECT_EQ(got.front().record["seq"], 1);
    EXPECT_EQ(got.back().record["seq"], 27);
    EXPECT_GT(Files().size(), 1u);
}

TEST(JournalLineFilter, SameRulesAsTheQuery) {
    const std::string line =
        R"({"seq":1,"time":"2027-01-02T10:00:00.000Z","category":"device","type":"lost",)"
        R"("device":"02-4B-4D-00-00-07","details":{"ip":"10.0.0.7","model":"KM-R8"}})";
    const nlohmann::json record = nlohmann::json::parse(line);
    // The filters are filled by position: earliest time, device, category, text. An unset or empty
    // field does not restrict anything, so the empty filter lets the record pass. The text is
    // found regardless of case, and the last case asks for records from 11:00 on while this one is
    // from 10:00.
    struct Case {
        JournalFilter filter;
        bool passes;
    } cases[] = {
        {{}, true},
        {{std::nullopt, "02:4b:4d:00:00:07", std::nullopt, ""}, true},
        {{std::nullopt, "02-4B-4D-00-00-08", std::nullopt, ""}, false},
        {{std::nullopt, "", JournalCategory::kDevice, ""}, true},
        {{std::nullopt, "", JournalCategory::kChange, ""}, false},
        {{std::nullopt, "", std::nullopt, "km-r8"}, true},
        {{std::nullopt, "", std::nullopt, "KM-R16"}, false},
        {{1798884000.0 + 3600, "", std::nullopt, ""}, false},  // 11:00 UTC
    };
    for (const Case& c : cases)
        EXPECT_EQ(JournalLinePasses(line, record, c.filter), c.passes)
            << c.filter.device << " " << c.filter.text;
}

}  // namespace
}  // namespace kelmora::core
