/*
 * Drives the logger with a clock the test sets and a temporary folder, then reads back what
 * reached the disk. The fixture supplies both and creates the log folder. Each test opens the log
 * with a level, writes lines, and checks the dated file and the shortcut file that must point at
 * it, or that neither came to exist.
 */
#include "tftp/tftp_log.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>

#include "platform/profile_ini.h"
#include "test_util.h"

namespace kelmora::tftp {
namespace {

using namespace test;

std::time_t LocalTimeOf(int y, int mon, int d, int h, int min, int s) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = min;
    t.tm_sec = s;
    // With -1, mktime works out daylight saving for the date. With 0, a zone on summer time would
    // give a moment that reads 05:09:39 instead of 04:09:39.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

struct LogFixture {
    TempDir dir;
    TftpFileNames files = MakeTftpFileNames(dir.str(), "veyra");
    // Declared before log, whose callback reads it: members are destroyed in reverse order, so the
    // clock outlives the logger.
    std::atomic<std::time_t> now{LocalTimeOf(2017, 3, 30, 4, 9, 39)};
    TftpLogger log{[this] { return now.load(); }};
    LogFixture() { std::filesystem::create_directories(dir.path() / "log"); }
    std::string File(const char* date) {
        return ReadFile(dir.path() / "log" / (std::string("veyra") + date + ".log"));
    }
};

TEST(TftpLog, LevelsAndFormats) {
    LogFixture f;
    // This level admits 1 and drops 2, so "hidden" must be missing below. The last argument
    // becomes a line of its own after the starting line.
    f.log.Open(f.files, kLogErrors, "Section [LOGGING], Invalid LogLevel: x");
    f.log.Log("shown", 1);
    f.log.Log("hidden", 2);
    f.log.LogRequest(inet_addr("10.0.0.5"), 1234, "", "Access Denied", 1);
    f.log.LogRequest(inet_addr("10.0.0.5"), 1234, "/srv/fw/a.bin", "Timeout", 1);
    EXPECT_EQ(f.File("20170330"),
              "[30-Mar-17 04:09:39] Harbeck TFTP Server Version 1.64 Starting..\n"
              "[30-Mar-17 04:09:39] Section [LOGGING], Invalid LogLevel: x\n"
              "[30-Mar-17 04:09:39] shown\n"
              "[30-Mar-17 04:09:39] Client 10.0.0.5:1234, Access Denied\n"
              "[30-Mar-17 04:09:39] Client 10.0.0.5:1234 /srv/fw/a.bin, Timeout\n");
    std::string url = f.files.shortcutFile;
    std::string logPath = (f.dir.path() / "log" / "veyra20170330.log").string();
    EXPECT_EQ(platform::GetProfileString(url, "InternetShortcut", "URL"), logPath);
    EXPECT_EQ(platform::GetProfileString(url, "InternetShortcut", "IconIndex"), "0");
    EXPECT_EQ(platform::GetProfileString(url, "InternetShortcut", "IconFile"), logPath);
}

TEST(TftpLog, NewFileAtTheFirstLineOfANewDay) {
    LogFixture f;
    f.log.Open(f.files, kLogAll, "");
    f.now = LocalTimeOf(2017, 3, 30, 23, 59, 59);
    f.log.Log("before", 2);
    f.now = LocalTimeOf(2017, 3, 31, 0, 0, 5);
    f.log.Log("after", 2);
    std::string newName = (f.dir.path() / "log" / "veyra20170331.log").string();
    std::string old = f.File("20170330");
    // The first line after midnight ends the old file with an unstamped pointer to the new one,
    // then lands in the new file under a heading that lacks "Starting..".
    EXPECT_NE(old.find("[30-Mar-17 23:59:59] before\nLogging Continued on file " + newName + "\n"),
              std::string::npos);
    EXPECT_EQ(f.File("20170331"),
              "Harbeck TFTP Server Version 1.64\n\n[31-Mar-17 00:00:05] after\n");
    EXPECT_EQ(platform::GetProfileString(f.files.shortcutFile, "InternetShortcut", "URL"), newName);
}

TEST(TftpLog, NoLogWithoutSectionOrFolder) {
    LogFixture off;
    off.log.Open(off.files, kLogNone, "");
    off.log.Log("x", 0);
    EXPECT_FALSE(off.log.IsOpen());
    EXPECT_TRUE(std::filesystem::is_empty(off.dir.path() / "log"));
    EXPECT_FALSE(std::filesystem::exists(off.files.shortcutFile));

    LogFixture noFolder;
    std::filesystem::remove(noFolder.dir.path() / "log");
    // Open does not create a missing folder: the log stays closed and no shortcut is written.
    noFolder.log.Open(noFolder.files, kLogAll, "");
    noFolder.log.Log("x", 1);
    EXPECT_FALSE(noFolder.log.IsOpen());
    EXPECT_FALSE(std::filesystem::exists(noFolder.files.shortcutFile));
}

}  // namespace
}  // namespace kelmora::tftp
