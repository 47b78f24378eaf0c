/*
 * Checks reading, converting and rewriting settings text, first on strings in memory and then
 * through a real file. One constant text with CR LF line ends serves the lookups and the first
 * update and stays unchanged, because an update returns new text. In the update test the steps
 * build on each other's result, so their order matters.
 */
#include "platform/profile_ini.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace kelmora::platform;

namespace {

const char* kFile =
    "; comment\r\n"
    "[RINGSTATE]\r\n"
    "ordering = 1\r\n"
    "[ScanOption]\r\n"
    "PacketInterval=5\r\n"
    "name=\"quoted value\"\r\n"
    "stoptime=abc\r\n"
    "warningtime=12xyz\r\n";

TEST(ProfileIni, LookupIgnoresCaseAndTrims) {
    EXPECT_EQ(ProfileLookup(kFile, "ringstate", "ORDERING"), "1");
    EXPECT_EQ(ProfileLookup(kFile, "SCANOPTION", "packetinterval"), "5");
    EXPECT_EQ(ProfileLookup(kFile, "SCANOPTION", "name"), "quoted value");
    EXPECT_EQ(ProfileLookup(kFile, "SCANOPTION", "ordering"), std::nullopt);
    EXPECT_EQ(ProfileLookup(kFile, "MISSING", "ordering"), std::nullopt);
}

// Reading stops at the first character that doesn't fit, and the number is then reduced to 32
// bits: 4294967297 is 2^32 + 1 and gives 1, while 2147483648 is 2^31, which is INT32_MIN when
// signed. A result of 0 doesn't tell a bad entry from a real zero.
TEST(ProfileIni, IntegersAreTheirLeadingNumber) {
    struct Case {
        const char* text;
        int value;
    } cases[] = {{"15", 15},
                 {"  7", 7},
                 {"-3", -3},
                 {"12xyz", 12},
                 {"abc", 0},
                 {"", 0},
                 // 32-bit wrap, as the Windows reader does
                 {"4294967295", -1},
                 {"4294967297", 1},
                 {"-4294967297", -1},
                 {"99999999999999999999", 1661992959},
                 {"2147483648", INT32_MIN}};
    for (auto& c : cases)
        EXPECT_EQ(ProfileParseInt(c.text), c.value) << c.text;
}

TEST(ProfileIni, UpdateReplacesInPlaceAndAppendsWhatIsMissing) {
    std::string t = ProfileUpdate(kFile, "scanoption", "packetinterval", "9");
    EXPECT_EQ(ProfileLookup(t, "SCANOPTION", "PacketInterval"), "9");
    EXPECT_EQ(ProfileLookup(t, "RINGSTATE", "ordering"), "1");
    // the key stays where it stood: before "name"
    EXPECT_LT(t.find("packetinterval=9"), t.find("name="));

    t = ProfileUpdate(t, "RINGSTATE", "stp", "0");
    EXPECT_EQ(ProfileLookup(t, "RINGSTATE", "stp"), "0");
    // The new key has to land inside its own section, ahead of the next header. If it were absent,
    // find would return npos, the largest value, and this would fail too.
    EXPECT_LT(t.find("stp=0"), t.find("[ScanOption]"));

    t = ProfileUpdate(t, "NEW", "k", "v");
    EXPECT_EQ(ProfileLookup(t, "new", "K"), "v");
    EXPECT_EQ(ProfileUpdate("", "S", "k", "1"), "[S]\nk=1\n");
}

TEST(ProfileIni, FileRoundTrip) {
    // The process id keeps test processes that run at the same time out of each other's folder.
    auto dir = std::filesystem::temp_directory_path() / ("profile_ini_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string path = (dir / "x.ini").string();
    EXPECT_EQ(GetProfileInt(path, "A", "b", 42), 42);  // no file: default
    ASSERT_TRUE(WriteProfileString(path, "A", "b", "7"));
    ASSERT_TRUE(WriteProfileString(path, "A", "c", "8"));
    EXPECT_EQ(GetProfileInt(path, "a", "B", 42), 7);
    EXPECT_EQ(GetProfileInt(path, "a", "c", 42), 8);
    EXPECT_FALSE(WriteProfileString((dir / "no/such/dir.ini").string(), "A", "b", "1"));
    std::filesystem::remove_all(dir);
}

}  // namespace
