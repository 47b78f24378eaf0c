// The device side of the protocol: answer bytes, request handling and the
// malformed variants, checked against the engine's own frame builders and
// classifier so that both sides agree on every byte.
#include "answer_builder.h"
#include "fleet.h"
#include "fleet_file.h"

#include "devlink/device_frames.h"
#include "devlink/device_protocol.h"
#include "devlink/list_rows.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kelmora::devsim {
namespace {

namespace dl = kelmora::devlink;

const Mac kPc = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};

// Neighbouring fields hold different values, so a swapped or shifted field shows in the byte
// checks. The port MACs are derived from mac, which therefore has to be set first.
SimDevice SampleDevice() {
    SimDevice d;
    d.mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    d.ip = {192, 168, 1, 10};
    d.mask = {255, 255, 0, 0};
    d.gateway = {192, 168, 1, 1};
    d.model = "KM-R8-ABCDEFGHIJKLM";  // 19 characters: cut to 15 in the slot
    d.version = "2.4.1";
    d.location = "Hall 2";
    d.ringRole = 2;
    d.ringA = {0x00, 1, 1, 6};
    d.ringB = {0x00, 0, 0, 7};
    d.ringPort = 3;
    d.ringOrder = 4;
    d.ringNo = 5;
    d.portMacs = DefaultPortMacs(d.mac);
    return d;
}

TEST(AnswerBuilder, DeviceInfoBytesAtTheirOffsets) {
    const SimDevice d = SampleDevice();
    Frame f = BuildScanAnswer(d, dl::SCAN_ORDER_REQ, kPc);
    ASSERT_EQ(f.size(), 170u);
    // Ethernet header: to the PC, from the device, EtherType 0x8A90.
    EXPECT_EQ(0, std::memcmp(f.data(), kPc.data(), 6));
    EXPECT_EQ(0, std::memcmp(f.data() + 6, d.mac.data(), 6));
    EXPECT_EQ(f[12], 0x8A);
    EXPECT_EQ(f[13], 0x90);
    // Offsets from here on count from the payload, which starts after the 14-byte Ethernet header.
    const uint8_t* p = f.data() + 14;
    // Four big-endian words: magic 0x49541001, length 156, a zero word and command 8, the answer
    // to SCAN_ORDER_REQ. The length covers the payload alone: 170 - 14 = 156.
    const uint8_t header[16] = {0x49, 0x54, 0x10, 0x01, 0, 0, 0, 156, 0, 0, 0, 0, 0, 0, 0, 8};
    EXPECT_EQ(0, std::memcmp(p, header, 16));
    EXPECT_EQ(0, std::memcmp(p + 16, "KM-R8-ABCDEFGHI\0", 16));  // byte 31 stays 0
    EXPECT_EQ(0, std::memcmp(p + 32, "2.4.1\0", 6));
    const uint8_t addresses[12] = {192, 168, 1, 10, 255, 255, 0, 0, 192, 168, 1, 1};
    EXPECT_EQ(0, std::memcmp(p + 48, addresses, 12));
    EXPECT_EQ(0, std::memcmp(p + 60, "Hall 2\0", 7));
    // The role takes four bytes, big-endian; ringA and ringB follow as stored, then one byte each
    // for port, order and number: 4 + 4 + 4 + 3 = 15.
    const uint8_t ring[15] = {0, 0, 0, 2, 0, 1, 1, 6, 0, 0, 0, 7, 3, 4, 5};
    EXPECT_EQ(0, std::memcmp(p + 92, ring, 15));
    EXPECT_EQ(p[107], 0);
    // Port slots are six bytes long. Slot 4 at 126 puts slot 1 at 126 - 18 = 108, and slot 8 at
    // 150 ends at 156, the end of the payload. Each of the two slots holds 06, the last four bytes
    // of the device MAC and the port number; the 0x11 is left out.
    const uint8_t slot4[6] = {0x06, 0x22, 0x33, 0x44, 0x55, 4};
    EXPECT_EQ(0, std::memcmp(p + 126, slot4, 6));
    const uint8_t slot8[6] = {0x06, 0x22, 0x33, 0x44, 0x55, 8};
    EXPECT_EQ(0, std::memcmp(p + 150, slot8, 6));

    // The engine reads the same texts back.
    EXPECT_EQ(dl::ModelText(p), "KM-R8-ABCDEFGHI");
    EXPECT_EQ(dl::LocationText(p), "Hall 2");
}

TEST(AnswerBuilder, EveryScanRequestGetsItsAnswerCommand) {
    const struct {
        // An answered request gets its own number plus one. 0 means that there is no scan answer,
        // as for 2, which is itself an answer command.
        uint32_t request, answer;
    } cases[] = {{1, 2}, {5, 6}, {7, 8}, {1025, 1026}, {3, 0}, {65, 0}, {2, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(ScanAnswerCommand(c.request), c.answer) << c.request;
}

// Each malformed variant against the engine's classifier: only the plain
// answer and the short one (its missing bytes read as zero) are device answers.
TEST(AnswerBuilder, MalformedAnswersAsTheEngineClassifiesThem) {
    // The dropped variants keep the full 170 bytes, so it is their content and not their size that
    // the classifier rejects. The short one has 14 + 16 = 30 bytes, just enough to hold the whole
    // payload header with its command.
    const struct {
        MalformMode mode;
        dl::FrameClass expected;
        size_t size;
    } cases[] = {
        {MalformMode::None, dl::FrameClass::DeviceAnswer, 170},
        {MalformMode::BadMagic, dl::FrameClass::Drop, 170},
        {MalformMode::Length157, dl::FrameClass::Drop, 170},
        {MalformMode::Command4, dl::FrameClass::Drop, 170},
        {MalformMode::Short, dl::FrameClass::DeviceAnswer, 30},
    };
    for (const auto& c : cases) {
        SimDevice d = SampleDevice();
        d.malform = c.mode;
        Frame f = BuildScanAnswer(d, dl::SCAN_REQ, kPc);
        EXPECT_EQ(f.size(), c.size) << MalformModeName(c.mode);
        EXPECT_EQ(dl::ClassifyFrame(f.data(), f.size()), c.expected) << MalformModeName(c.mode);
    }
    SimDevice d = SampleDevice();
    d.malform = MalformMode::Short;
    // The command occupies frame bytes 26 to 29. At 20 bytes the magic survives but the command is
    // lost, so the variant that passes at 30 bytes is dropped here.
    d.shortLength = 20;  // cut inside the payload header: the command reads as 0
    Frame f = BuildScanAnswer(d, dl::SCAN_REQ, kPc);
    EXPECT_EQ(dl::ClassifyFrame(f.data(), f.size()), dl::FrameClass::Drop);
}

class FleetTest : public ::testing::Test {
  protected:
    Fleet MakeFleet(int devices) {
        std::vector<SimDevice> list;
        for (int i = 0; i < devices; ++i) {
            SimDevice d = SampleDevice();
            d.mac = MacPlus(d.mac, uint64_t(i));
            list.push_back(d);
        }
        return Fleet(std::move(list), 0, 0);
    }
    // gtest builds a new fixture for each test, so this starts empty. Within a test, clear it
    // before a further frame whose answers are to be counted alone.
    std::vector<Outgoing> out;
};

TEST_F(FleetTest, BroadcastScanIsAnsweredByEveryDeviceFromItsOwnMac) {
    Fleet fleet = MakeFleet(3);
    uint8_t probe[170];
    dl::BuildScanRequest(probe, dl::MANAGER_UPDATE_FW_BK_REQ, kPc.data());
    HandleResult r = fleet.HandleFrame(probe, sizeof probe, 0.0, &out);
    ASSERT_TRUE(r.request);
    EXPECT_EQ(r.addressed, 3u);
    ASSERT_EQ(out.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(0, std::memcmp(out[i].frame.data() + 6, fleet.Device(i).mac.data(), 6));
        // The command is at payload byte 12. This probe carries request 1025, so it counts as a
        // scan request like the others.
        EXPECT_EQ(dl::ReadBe32(out[i].frame.data() + 14 + 12), 1026u);
    }
}

TEST_F(FleetTest, IpSetChangesOnlyTheAddressedDeviceAndIsAnsweredWithCommand4) {
    Fleet fleet = MakeFleet(2);
    uint8_t req[170];
    const Mac target = fleet.Device(1).mac;
    // Addresses are passed as numbers with the first octet highest: 0x0A000105 is 10.0.1.5.
    dl::BuildIpSetRequest(req, target.data(), kPc.data(), 0x0A000105, 0xFFFFFF00, 0x0A000101);
    HandleResult r = fleet.HandleFrame(req, sizeof req, 0.0, &out);
    ASSERT_EQ(out.size(), 1u);
    // The braces make a vector holding the index 1; parentheses would make one element of value 0.
    ASSERT_EQ(r.changed, std::vector<size_t>{1});
    EXPECT_EQ(FormatIpv4(fleet.Device(1).ip), "10.0.1.5");
    EXPECT_EQ(FormatIpv4(fleet.Device(1).mask), "255.255.255.0");
    EXPECT_EQ(FormatIpv4(fleet.Device(1).gateway), "10.0.1.1");
    EXPECT_EQ(FormatIpv4(fleet.Device(0).ip), "192.168.1.10");
    const Frame& reply = out[0].frame;
    EXPECT_EQ(dl::ReadBe32(reply.data() + 14 + 4), 156u);
    EXPECT_EQ(dl::ReadBe32(reply.data() + 14 + 12), 4u);
    // The engine's classifier drops this reply although it is well formed, so the new address has
    // to show in a scan answer, which is checked next.
    EXPECT_EQ(dl::ClassifyFrame(reply.data(), reply.size()), dl::FrameClass::Drop);

    // The next scan answer carries the new address.
    out.clear();
    uint8_t probe[170];
    dl::BuildScanRequest(probe, dl::SCAN_REQ, kPc.data());
    fleet.HandleFrame(probe, sizeof probe, 1.0, &out);
    ASSERT_EQ(out.size(), 2u);
    const uint8_t newIp[4] = {10, 0, 1, 5};
    EXPECT_EQ(0, std::memcmp(out[1].frame.data() + 14 + 48, newIp, 4));
}

TEST_F(FleetTest, ADeviceThatIgnoresIpSetAnswersAndKeepsItsAddress) {
    std::vector<SimDevice> list = {SampleDevice()};
    std::string error;
    ASSERT_TRUE(ApplyDeviceKey(&list[0], "ip_set", "ignore", &error)) << error;
    // An unknown value is refused and leaves the earlier "ignore" in force, which the rest of the
    // test relies on.
    EXPECT_FALSE(ApplyDeviceKey(&list[0], "ip_set", "maybe", &error));
    Fleet fleet(std::move(list), 0, 0);
    uint8_t req[170];
    dl::BuildIpSetRequest(req, fleet.Device(0).mac.data(), kPc.data(), 0x0A000105, 0xFFFFFF00,
                          0x0A000101);
    HandleResult r = fleet.HandleFrame(req, sizeof req, 0.0, &out);
    ASSERT_EQ(out.size(), 1u);  // answered with IP_SET_REP all the same
    EXPECT_EQ(dl::ReadBe32(out[0].frame.data() + 14 + 12), 4u);
    // Only devices whose settings were changed are listed, so an answer with command 4 alone does
    // not prove that the new address was taken.
    EXPECT_TRUE(r.changed.empty());
    EXPECT_EQ(FormatIpv4(fleet.Device(0).ip), "192.168.1.10");
}

TEST_F(FleetTest, RequestsThatNoDeviceTakes) {
    Fleet fleet = MakeFleet(2);
    uint8_t frame[170];
    // IP_SET_REQ to a MAC not in the fleet, and to the broadcast address.
    const Mac stranger = {0x00, 0x99, 0x99, 0x99, 0x99, 0x99};
    dl::BuildIpSetRequest(frame, stranger.data(), kPc.data(), 1, 2, 3);
    fleet.HandleFrame(frame, sizeof frame, 0.0, &out);
    // Unlike a scan, an address setting has to name one device: taken from the broadcast address
    // it would give the whole fleet the same IP address.
    dl::BuildIpSetRequest(frame, dl::kBroadcastMac.data(), kPc.data(), 1, 2, 3);
    fleet.HandleFrame(frame, sizeof frame, 0.0, &out);
    // A scan request with a wrong magic, and one cut before its command.
    dl::BuildScanRequest(frame, dl::SCAN_REQ, kPc.data());
    // Flips the first byte of the magic. The frame is built anew before the next case, so that
    // there only the length is wrong.
    frame[14] ^= 0xFF;
    EXPECT_FALSE(fleet.HandleFrame(frame, sizeof frame, 0.0, &out).request);
    dl::BuildScanRequest(frame, dl::SCAN_REQ, kPc.data());
    EXPECT_FALSE(fleet.HandleFrame(frame, 20, 0.0, &out).request);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(FormatIpv4(fleet.Device(0).ip), "192.168.1.10");
}

TEST_F(FleetTest, StatusPollsWalkTheConfiguredWordsAndEchoTheTransaction) {
    Fleet fleet = MakeFleet(1);
    // Each poll takes the next word, and the last one repeats once the list is used up: the fourth
    // poll gets 0xA0000004 again.
    fleet.MutableDevice(0).fwStatusWords = {2, 3, 0xA0000004};
    uint8_t poll[dl::kStatusPollBufferSize] = {};
    const dl::TransactionId id = {0x65, 0x43, 0x21, 0x0F};
    dl::BuildFwStatusPoll(poll, kPc.data(), id, 0x0A000001);
    std::vector<uint32_t> words;
    for (int i = 0; i < 4; ++i) {
        out.clear();
        fleet.HandleFrame(poll, dl::kStatusPollFrameSize, i, &out);
        ASSERT_EQ(out.size(), 1u);
        const Frame& f = out[0].frame;
        ASSERT_EQ(dl::ClassifyFrame(f.data(), f.size()), dl::FrameClass::StatusAnswer);
        // The variable keeps the record alive for the two reads below: the status word at payload
        // byte 40 and the transaction at byte 20.
        auto record = dl::StatusAnswerRecord(f.data(), f.size());
        words.push_back(dl::ReadBe32(record.data() + 14 + 40));
        EXPECT_EQ(0, std::memcmp(record.data() + 14 + 20, id.data(), 4));
    }
    EXPECT_EQ(words, (std::vector<uint32_t>{2, 3, 0xA0000004, 0xA0000004}));
}

TEST_F(FleetTest, SilenceByScheduleAndByControl) {
    Fleet fleet = MakeFleet(2);
    // A window includes its start and excludes its end: silent at 10 and 19.9, answering again at
    // 20. silentAfterSec includes its start too, but nothing ends it in the timeline.
    fleet.MutableDevice(0).silentWindows.push_back({10, 20});
    fleet.MutableDevice(1).silentAfterSec = 30;
    const struct {
        double t;
        bool silent0, silent1;
    } timeline[] = {{9.9, false, false}, {10, true, false}, {19.9, true, false},
                    {20, false, false},  {30, false, true}, {1000, false, true}};
    for (const auto& c : timeline) {
        EXPECT_EQ(fleet.IsSilent(0, c.t), c.silent0) << c.t;
        EXPECT_EQ(fleet.IsSilent(1, c.t), c.silent1) << c.t;
    }

    const std::string mac0 = FormatMac(fleet.Device(0).mac);
    // The number is a duration in seconds, counted from the time passed in: 100 + 5 gives silence
    // up to, but not including, 105. The reply counts the devices the command reached.
    EXPECT_EQ(ApplyControlLine(fleet, "silence " + mac0 + " 5", 100), "ok 1");
    EXPECT_TRUE(fleet.IsSilent(0, 104.9));
    EXPECT_FALSE(fleet.IsSilent(0, 105));
    EXPECT_EQ(ApplyControlLine(fleet, "silence all", 200), "ok 2");
    uint8_t probe[170];
    dl::BuildScanRequest(probe, dl::SCAN_REQ, kPc.data());
    HandleResult r = fleet.HandleFrame(probe, sizeof probe, 201, &out);
    EXPECT_EQ(r.silent, 2u);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(ApplyControlLine(fleet, "wake " + mac0, 202), "ok 1");
    fleet.HandleFrame(probe, sizeof probe, 203, &out);
    // Only device 0 answers: device 1 was not woken and is also past its silentAfterSec.
    EXPECT_EQ(out.size(), 1u);
}

TEST_F(FleetTest, ControlLineErrors) {
    Fleet fleet = MakeFleet(1);
    const std::string mac = FormatMac(fleet.Device(0).mac);
    // The third line names a well-formed MAC that no device has, and the two adjacent literals
    // join into the one line "frobnicate all". A negative delay and a zero duration are refused as
    // well.
    const char* const bad[] = {"",
                               "silence",
                               "silence 00:00:00:00:00:01",
                               "silence nonsense",
                               "frobnicate "
                               "all",
                               "delay all -5",
                               "malform all sideways",
                               "status all",
                               "silence all 0"};
    for (const char* line : bad) {
        // With start position 0, rfind can match only at the beginning, so this checks the prefix
        // and not the wording after it.
        EXPECT_EQ(ApplyControlLine(fleet, line, 0).rfind("error ", 0), 0u) << line;
    }
    EXPECT_EQ(ApplyControlLine(fleet, "malform " + mac + " short:40", 0), "ok 1");
    EXPECT_EQ(fleet.Device(0).malform, MalformMode::Short);
    EXPECT_EQ(fleet.Device(0).shortLength, 40u);
}

TEST_F(FleetTest, DelayAndSpreadSetWhenAnswersAreDue) {
    std::vector<SimDevice> list(4, SampleDevice());
    for (size_t i = 0; i < list.size(); ++i)
        list[i].mac = MacPlus(list[i].mac, i);
    list[3].delayMs = 0;  // its own delay wins over the global one
    // The delay is 500 ms, and the spread of 1000 ms over four devices gives steps of 250 ms:
    // device 1 is due at 10 + 0.5 + 0.25 = 10.75. Device 3's own delay replaces the 500 ms but not
    // the spread: 10 + 0 + 0.75 = 10.75.
    Fleet fleet(std::move(list), 500, 1000);
    uint8_t probe[170];
    dl::BuildScanRequest(probe, dl::SCAN_REQ, kPc.data());
    fleet.HandleFrame(probe, sizeof probe, 10.0, &out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_DOUBLE_EQ(out[0].dueSec, 10.5);
    EXPECT_DOUBLE_EQ(out[1].dueSec, 10.75);
    EXPECT_DOUBLE_EQ(out[2].dueSec, 11.0);
    // Answers stand in device order, not in the order they are due: this one is due before out[2].
    // Whoever sends them has to go by dueSec.
    EXPECT_DOUBLE_EQ(out[3].dueSec, 10.75);
}

}  // namespace
}  // namespace kelmora::devsim
