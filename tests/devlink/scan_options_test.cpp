#include "devlink/scan_options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace kelmora::devlink;

namespace {

class ScanOptions : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("kelmora-scanopt-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "scanconfig.ini").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    void Write(const char* text) { std::ofstream(path_) << text; }

    std::filesystem::path dir_;
    std::string path_;
};

TEST_F(ScanOptions, MissingFileGivesTheDefaults) {
    ScanSettings s;
    s.ordering = s.badpacket = true;
    s.autostop = false;
    s.packetInterval = s.warningTime = s.deleteTime = s.stopTime = 77;
    s.scanStartTime = 555;
    LoadScanOptions(&s, path_);
    EXPECT_FALSE(s.ordering);
    EXPECT_FALSE(s.badpacket);
    EXPECT_FALSE(s.specifictype);
    EXPECT_TRUE(s.autostop);
    EXPECT_EQ(s.packetInterval, 3);
    EXPECT_EQ(s.viewInterval, 3);
    EXPECT_EQ(s.warningTime, 6);
    EXPECT_EQ(s.deleteTime, 10);
    EXPECT_EQ(s.stopTime, 20);
    EXPECT_EQ(s.scanStartTime, 555);  // set by the start commands only
}

TEST_F(ScanOptions, ValuesAreUsedAsRead) {
    Write(
        "[RINGSTATE]\r\nordering=1\r\nsring=2\r\nstp=0\r\nerps=-1\r\n"
        "[scanoption]\r\nbadpacket=1\r\nspecifictype=5\r\nPacketInterval=5\r\n"
        "viewinterval=9\r\nwarningtime=12\r\ndeletetime=4\r\nautostop=0\r\nstoptime=7\r\n");
    ScanSettings s;
    LoadScanOptions(&s, path_);
    EXPECT_TRUE(s.ordering);
    EXPECT_TRUE(s.sring);
    EXPECT_FALSE(s.stp);
    EXPECT_TRUE(s.erps);
    EXPECT_TRUE(s.badpacket);
    EXPECT_TRUE(s.specifictype);  // any non-zero value is on
    EXPECT_EQ(s.packetInterval, 5);
    EXPECT_EQ(s.viewInterval, 5);  // follows packetinterval; viewinterval is not read
    EXPECT_EQ(s.warningTime, 12);
    EXPECT_EQ(s.deleteTime, 4);  // below the warning time: kept
    EXPECT_FALSE(s.autostop);
    EXPECT_EQ(s.stopTime, 7);  // below 20: kept
}

TEST_F(ScanOptions, ValueThatIsNotANumberReadsAsZero) {
    Write("[SCANOPTION]\nstoptime=soon\nautostop=yes\npacketinterval=\n");
    ScanSettings s;
    LoadScanOptions(&s, path_);
    EXPECT_EQ(s.stopTime, 0);
    EXPECT_FALSE(s.autostop);
    EXPECT_EQ(s.packetInterval, 0);
}

TEST_F(ScanOptions, ReadScanFlagsFillsOnlyTheTargetsAsked) {
    Write("[RINGSTATE]\nordering=1\nstp=1\n[SCANOPTION]\nbadpacket=3\n");
    bool ordering = false, badpacket = false, specifictype = true;
    ReadScanFlags({.ordering = &ordering, .badpacket = &badpacket, .specifictype = &specifictype},
                  path_);
    EXPECT_TRUE(ordering);
    EXPECT_TRUE(badpacket);
    EXPECT_FALSE(specifictype);  // default 0 here, unlike the Config dialog's 1
}

TEST_F(ScanOptions, PathIsInTheProgramFolder) {
    setenv("KELMORA_HOME", dir_.c_str(), 1);
    EXPECT_EQ(ScanConfigPath(), path_);
    Write("[SCANOPTION]\nwarningtime=8\n");
    ScanSettings s;
    LoadScanOptions(&s);
    EXPECT_EQ(s.warningTime, 8);
    unsetenv("KELMORA_HOME");
}

}  // namespace

// The timer period for packetinterval: an unsigned 32-bit product as the
// Windows timer takes it, without overflow, and never faster than once a second.
TEST(PacketPeriod, ReadsAsAnUnsignedPeriodAndNeverFloods) {
    const struct {
        int seconds;
        int periodMs;
    } cases[] = {
        {3, 3000},
        {1, 1000},
        {0, kMinPacketPeriodMs},          // would be a 10 ms timer: 100 scans a second
        {2147483, 2147483000},            // the last product that fits an int
        {2147484, kMaxPacketPeriodMs},    // above: capped, not overflowed
        {-1, kMaxPacketPeriodMs},         // 4294966296 ms as unsigned
        {INT32_MIN, kMinPacketPeriodMs},  // product wraps to 0
        {4294968, kMinPacketPeriodMs},    // wraps to 704 ms
        {INT32_MAX, kMaxPacketPeriodMs},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PacketPeriodMs(c.seconds), c.periodMs) << c.seconds;
    }
}
