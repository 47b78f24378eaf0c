/*
 * Follows device records from their sources into DeviceMap and out again. Link frames and UDP
 * replies are turned into the same record type and stored under the text form of the device MAC,
 * so either source can replace the other's record. Snapshot hands out copies with their age filled
 * in, and AgeDecision judges such an age against two limits. Times are passed in as plain numbers
 * almost throughout, so the tests do not wait for a clock.
 */
#include "devlink/device_map.h"

#include "frame_bytes.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kelmora::devlink;
using kelmora::devlink::test::AnswerFrame;

namespace {

const uint8_t kPcMac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
const uint8_t kDevMac[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x01};
// Must stay the MacText form of kDevMac, since lookups go by this exact text.
const char* kDevKey = "02-AA-BB-CC-DD-01";

// Writes the model text without a terminator and relies on the zero bytes already in the frame to
// end it.
std::vector<uint8_t> Answer(uint32_t command, const char* model) {
    auto f = AnswerFrame(kPcMac, kDevMac, command);
    std::memcpy(&f[14 + kOffModel], model, std::strlen(model));
    return f;
}

TEST(DeviceRecord, AnswerRecordCopiesHeaderAndInfoWhole) {
    auto frame = Answer(SCAN_ORDER_REP, "RX-5000");
    frame.resize(200, 0x55);  // bytes past 170 are not the record's
    const SharedMeomory_t r = BuildAnswerRecord(frame.data(), frame.size(), 1234);
    EXPECT_EQ(std::memcmp(r.frameHead, frame.data(), 14), 0);
    EXPECT_EQ(std::memcmp(r.info, frame.data() + 14, 156), 0);
    const uint8_t zero[256] = {};
    EXPECT_EQ(std::memcmp(r.spare, zero, sizeof zero), 0);
    // gtest takes its arguments by reference; the unary plus passes a copy of the value instead of
    // binding to the record's field.
    EXPECT_EQ(+r.lastSeen, 1234);
    EXPECT_EQ(+r.ageSec, 0);
    EXPECT_EQ(+r.deviceType, kDeviceTypeLink);
    EXPECT_EQ(RecordKey(r), kDevKey);

    // A short frame: what is missing reads as zero.
    const SharedMeomory_t s = BuildAnswerRecord(frame.data(), 40, 1);
    EXPECT_EQ(std::memcmp(s.frameHead, frame.data(), 14), 0);
    EXPECT_EQ(std::memcmp(s.info, frame.data() + 14, 26), 0);
    EXPECT_EQ(std::memcmp(s.info + 26, zero, 130), 0);
}

TEST(DeviceRecord, UdpRecordFillsOnlyItsFields) {
    const uint8_t ip[4] = {10, 0, 0, 7}, mask[4] = {255, 255, 0, 0}, gw[4] = {10, 0, 0, 1};
    const auto r = BuildUdpRecord(kDevMac, "Tarvex-1234567890", "2.1", ip, mask, gw, 99);
    EXPECT_EQ(RecordKey(r), kDevKey);
    // The 17-character model is cut to 15 characters, and the text still ends in a zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.info + kOffModel)), "Tarvex-12345678");
    EXPECT_EQ(std::memcmp(r.info + kOffIpAddr, ip, 4), 0);
    EXPECT_EQ(std::memcmp(r.info + kOffGateway, gw, 4), 0);
    EXPECT_EQ(ReadBe32(r.info + kOffCommand), 0u);
    EXPECT_EQ(ReadBe32(r.info + kOffRingRole), 0u);
    EXPECT_EQ(+r.deviceType, kDeviceTypeUdp);
    EXPECT_EQ(+r.lastSeen, 99);
}

TEST(DeviceMap, LaterAnswerReplacesTheWholeRecord) {
    DeviceMap map;
    auto first = Answer(SCAN_REP, "LONG-MODEL-NAME");
    // Sets a byte that the later answer leaves at zero, so that a field-by-field merge would show
    // up as a remaining 0x42.
    first[14 + kOffPortMacs] = 0x42;
    map.StoreAnswer(first.data(), first.size(), 100);
    const auto later = Answer(SCAN_ORDER_REP, "RX");
    map.StoreAnswer(later.data(), later.size(), 100);  // same second
    ASSERT_EQ(map.Count(), 1u);
    const auto r = map.Find(kDevKey);
    ASSERT_TRUE(r);
    EXPECT_EQ(ReadBe32(r->info + kOffCommand), SCAN_ORDER_REP);
    // Copying just the two new characters over the old name would read "RXNG-MODEL-NAME" here.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->info + kOffModel)), "RX");  // no merge
    EXPECT_EQ(r->info[kOffPortMacs], 0);
    EXPECT_EQ(+r->lastSeen, 100);
}

// Both sources give the same key for this device, so the count stays at 1 and the type switches
// with each store, from link to UDP and back.
TEST(DeviceMap, LastReceiverDecidesTheDeviceType) {
    DeviceMap map;
    const auto link = Answer(SCAN_REP, "RX");
    map.StoreAnswer(link.data(), link.size(), 10);
    const uint8_t ip[4] = {}, mask[4] = {}, gw[4] = {};
    map.StoreRecord(BuildUdpRecord(kDevMac, "Tarvex", "1", ip, mask, gw, 11));
    ASSERT_EQ(map.Count(), 1u);
    EXPECT_EQ(+map.Find(kDevKey)->deviceType, kDeviceTypeUdp);
    map.StoreAnswer(link.data(), link.size(), 12);
    EXPECT_EQ(+map.Find(kDevKey)->deviceType, kDeviceTypeLink);
}

TEST(DeviceMap, SnapshotAgesCopiesAndLeavesTheMapAlone) {
    DeviceMap map;
    DeviceSnapshot snapshot;
    EXPECT_EQ(map.Snapshot(&snapshot, 1000), 0u);
    EXPECT_TRUE(snapshot.empty());

    const auto a = Answer(SCAN_REP, "A");
    map.StoreAnswer(a.data(), a.size(), 993);
    auto b = AnswerFrame(kPcMac, kPcMac, SCAN_REP);  // another MAC
    // Byte 11 is the last byte of the source MAC, which gives this frame a key of its own.
    b[11] = 0x77;
    map.StoreAnswer(b.data(), b.size(), 1005);  // clock set back: lies in the future
    EXPECT_EQ(map.Snapshot(&snapshot, 1000), 2u);
    ASSERT_EQ(snapshot.size(), 2u);
    // The age is the snapshot time minus lastSeen: 1000 - 993 = 7. For the second device 1000 -
    // 1005 gives -5, which is kept as a negative number and not raised to 0.
    EXPECT_EQ(+snapshot.at(kDevKey).ageSec, 7);
    EXPECT_EQ(+snapshot.at("00-1A-2B-3C-4D-77").ageSec, -5);
    EXPECT_EQ(+map.Find(kDevKey)->ageSec, 0);

    // Removal takes the device out of the caller's snapshot and out of the map in one call.
    map.RemoveDevice(&snapshot, kDevKey);
    EXPECT_EQ(snapshot.count(kDevKey), 0u);
    EXPECT_FALSE(map.Find(kDevKey));
    EXPECT_EQ(map.Count(), 1u);
    // A removed device that answers again comes back as a new record.
    map.StoreAnswer(a.data(), a.size(), 1010);
    EXPECT_EQ(+map.Find(kDevKey)->lastSeen, 1010);
}

TEST(DeviceMap, GlobalMapIsCreatedOnceAndDestroyed) {
    // The pointer is global, so this test requires that whatever ran before it in the process has
    // left no map behind.
    ASSERT_EQ(g_pDeviceMap, nullptr);
    DeviceMap* map = CreateDeviceMap();
    ASSERT_NE(map, nullptr);
    const auto a = Answer(SCAN_REP, "A");
    map->StoreAnswer(a.data(), a.size());
    EXPECT_EQ(CreateDeviceMap(), map);  // a receiver finding it keeps it
    EXPECT_EQ(g_pDeviceMap->Count(), 1u);
    DestroyDeviceMap();
    EXPECT_EQ(g_pDeviceMap, nullptr);
    DestroyDeviceMap();  // twice is harmless
}

// Two comparisons are combined. Against W, an age below is Current, equal is Unchanged and above
// is Late; an age above D also removes. With W 8 and D 4, age 5 is below W but above D, so Remove
// wins over Current. Both comparisons are unsigned, so -1 becomes 0xFFFFFFFF and exceeds both
// limits.
TEST(AgeDecision, Table) {
    struct Case {
        int32_t age;
        uint32_t w, d;
        AgeAction expected;
    } cases[] = {
        {0, 6, 10, AgeAction::Current},
        {5, 6, 10, AgeAction::Current},
        {6, 6, 10, AgeAction::Unchanged},
        {7, 6, 10, AgeAction::Late},
        {10, 6, 10, AgeAction::Late},
        {11, 6, 10, AgeAction::LateAndRemove},
        {-1, 6, 10, AgeAction::LateAndRemove},  // clock set back: unsigned, huge
        {5, 8, 4, AgeAction::Remove},           // delete time below warning time
        {8, 8, 4, AgeAction::Remove},
        {3, 8, 4, AgeAction::Current},
        {0, 0, 0, AgeAction::Unchanged},
        {1, 0xFFFFFFFA, 10, AgeAction::Current},  // a negative setting compares as huge
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AgeDecision(c.age, c.w, c.d), c.expected)
            << "age " << c.age << " W " << c.w << " D " << c.d;
    }
}

}  // namespace
