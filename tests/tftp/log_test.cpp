/*
 * Drives a TftpLogger in a temporary folder with a settable clock, then checks the text, file
 * modes and shortcut it leaves on disk. Each test builds a LogFixture and opens the log with a
 * level and an optional first message; most then write lines and compare the results. File names
 * and line stamps follow the fixture's clock, so moving it past midnight makes the next line
 * switch files. Open reports a refused folder through its return value, and the logger then stays
 * closed and drops what it is given.
 */
#include "tftp/tftp_log.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "platform/profile_ini.h"
#include "test_util.h"

namespace kelmora::tftp {
namespace {

using namespace test;

// Converts a local wall-clock time, so the expected stamps hold in whatever time zone the test
// runs. For 2017, 3 the fields become 117 and 2, as tm counts years from 1900 and months from 0.
std::time_t LocalTimeOf(int y, int mon, int d, int h, int min, int s) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = min;
    t.tm_sec = s;
    // Lets mktime work out summer time; a fixed 0 would shift 04:09:39 to 05:09:39 where it is in
    // force on that day.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// Member order matters: files is built from dir, and log reads now through the captured this each
// time it needs the time.
struct LogFixture {
    TempDir dir;
    TftpFileNames files = MakeTftpFileNames(dir.str(), "veyra");
    std::atomic<std::time_t> now{LocalTimeOf(2017, 3, 30, 4, 9, 39)};
    TftpLogger log{[this] { return now.load(); }};
    LogFixture() { std::filesystem::create_directories(dir.path() / "log"); }
    std::string File(const char* date) {
        return ReadFile(dir.path() / "log" / (std::string("veyra") + date + ".log"));
    }
};

TEST(TftpLog, LevelsAndFormats) {
    LogFixture f;
    f.log.Open(f.files, kLogErrors, "Section [LOGGING], Invalid LogLevel: x");
    f.log.Log("shown", 1);
    // Level 2 is above what kLogErrors lets through, so this line must be missing from the file
    // below.
    f.log.Log("hidden", 2);
    // With an empty file name, the path and the space before it are both left out.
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
    EXPECT_NE(old.find("[30-Mar-17 23:59:59] before\nLogging Continued on file " + newName + "\n"),
              std::string::npos);
    // The continued file opens with the version and a blank line, without the stamped "Starting.."
    // line of a fresh start.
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
    // remove deletes only an empty folder, which holds here because nothing has been opened yet.
    std::filesystem::remove(noFolder.dir.path() / "log");
    noFolder.log.Open(noFolder.files, kLogAll, "");
    noFolder.log.Log("x", 1);
    EXPECT_FALSE(noFolder.log.IsOpen());
    EXPECT_FALSE(std::filesystem::exists(noFolder.files.shortcutFile));
}

// Uses lstat so that a link would show its own mode, not its target's; a missing file gives 0,
// which fails the 0600 checks.
unsigned ModeOf(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(TftpLog, OwnerOnlyFilesAndNeverThroughALink) {
    LogFixture f;
    // With the umask cleared, 0600 can only come from the modes the logger itself asks for.
    const mode_t old = ::umask(0);
    f.log.Open(f.files, kLogAll, "");
    EXPECT_EQ(ModeOf(f.dir.path() / "log" / "veyra20170330.log"), 0600u);
    EXPECT_EQ(ModeOf(f.files.shortcutFile), 0600u);
    // Tomorrow's name planted as a link to a file of the user's: a request
    // name logged after midnight must not land in it.
    WriteFile(f.dir.path() / "victim", "echo mine\n");
    std::filesystem::create_symlink(f.dir.path() / "victim",
                                    f.dir.path() / "log" / "veyra20170331.log");
    f.now = LocalTimeOf(2017, 3, 31, 0, 0, 5);
    f.log.LogRequest(inet_addr("10.0.0.5"), 1234, "x\nrm -rf ~", "File not found", 1);
    ::umask(old);
    EXPECT_EQ(ReadFile(f.dir.path() / "victim"), "echo mine\n");
    EXPECT_TRUE(std::filesystem::is_symlink(f.dir.path() / "log" / "veyra20170331.log"));
}

TEST(TftpLog, RefusesALogFolderOthersCanWriteOrOwn) {
    // Owner 0 leaves the folder with the user running the test. The sticky bit does not excuse
    // 01777, since others can still create names there.
    const FolderCase cases[] = {
        {"everyone may write", 0777, 0, "other users can write to it (mode 0777)"},
        {"the group may write", 0770, 0, "other users can write to it (mode 0770)"},
        {"sticky, as /tmp", 01777, 0, "(mode 1777)"},
        {"another user's", 0755, 65534, "it belongs to another user (uid 65534)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.owner != 0 && ::geteuid() != 0)
            continue;  // needs root to give the folder away
        LogFixture f;
        const auto folder = f.dir.path() / "log";
        ::chmod(folder.c_str(), c.mode);
        if (c.owner != 0) {
            ASSERT_EQ(::chown(folder.c_str(), c.owner, c.owner), 0);
        }
        const std::string problem = f.log.Open(f.files, kLogAll, "");
        EXPECT_NE(problem.find("refusing the log folder " + folder.string()), std::string::npos)
            << problem;
        EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
        f.log.Log("x", 0);
        EXPECT_FALSE(f.log.IsOpen());
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
}

}  // namespace
}  // namespace kelmora::tftp
