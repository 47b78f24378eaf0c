#include "devlink/device_frames.h"

#include "devlink/trace.h"
#include "frame_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace kelmora::devlink;
using kelmora::devlink::test::AnswerFrame;
using kelmora::devlink::test::FrameOf;

namespace {

// Requests carry this address as their source; the answers below are built with the device address
// in that place.
const uint8_t kPcMac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
const uint8_t kDevMac[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};

// Copies raw bytes into a vector so that EXPECT_EQ compares and prints contents, where two arrays
// would only compare as pointers. The braces select the iterator-range constructor, because
// pointers do not convert to uint8_t elements.
std::vector<uint8_t> Vec(const uint8_t* p, size_t n) {
    return {p, p + n};
}

// The input has bytes below 0x10, such as 0x0f and 0x09, so a formatter that drops the leading
// zero would give "F" or "9" and fail. The exact form matters beyond display, since the device map
// uses such texts as keys.
TEST(MacText, UpperCaseWithHyphens) {
    const uint8_t mac[6] = {0x00, 0x1a, 0xb2, 0x0f, 0xff, 0x09};
    EXPECT_EQ(MacText(mac), "00-1A-B2-0F-FF-09");
}

// The three scan requests differ only in the command word. The length field counts the payload
// alone: 170 - 14 = 156 = 0x9C.
TEST(ScanRequest, EveryByteOfTheBroadcast) {
    struct Case {
        uint32_t command;
        uint8_t wire;
    };
    for (Case c : {Case{SCAN_REQ, 0x01}, Case{SCAN_BADPKT_REQ, 0x05}, Case{SCAN_ORDER_REQ, 0x07}}) {
        uint8_t frame[kProbeFrameSize];
        std::memset(frame, 0xEE, sizeof frame);  // the builder must clear what it does not set
        BuildScanRequest(frame, c.command, kPcMac);
        const auto expected =
            FrameOf(170, {
                             {0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},  // destination: broadcast
                             {6, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},  // source: the PC adapter
                             {12, {0x8A, 0x90}},                         // EtherType
                             {14, {0x49, 0x54, 0x10, 0x01}},             // magic
                             {18, {0x00, 0x00, 0x00, 0x9C}},             // length 156
                             {26, {0x00, 0x00, 0x00, c.wire}},           // command
                             {14 + 107, {0xFF}},                         // scan byte
                         });
        EXPECT_EQ(Vec(frame, sizeof frame), expected) << "command " << c.command;
    }
    // The scan commands above fit in one byte. This one is 0x0401, so it shows that the command is
    // written as a full big-endian word and not just as its last byte.
    uint8_t frame[kProbeFrameSize];
    BuildScanRequest(frame, MANAGER_UPDATE_FW_BK_REQ, kPcMac);
    EXPECT_EQ(Vec(frame + 26, 4), (std::vector<uint8_t>{0x00, 0x00, 0x04, 0x01}));
}

TEST(IpSetRequest, UnicastWithBigEndianAddresses) {
    // The buffer starts out uninitialised, and the comparison below covers all 170 bytes, so the
    // builder has to write or clear each one.
    uint8_t frame[kIpSetFrameSize];
    BuildIpSetRequest(frame, kDevMac, kPcMac, 0xC0A8010A, 0xFFFFFF00, 0xC0A80101);
    const auto expected =
        FrameOf(170, {
                         {0, {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01}},  // destination: the device
                         {6, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},  // source
                         {12, {0x8A, 0x90}},
                         {14, {0x49, 0x54, 0x10, 0x01}},       // magic
                         {18, {0x00, 0x00, 0x00, 0x9C}},       // length 156
                         {26, {0x00, 0x00, 0x00, 0x03}},       // IP_SET_REQ
                         {14 + 48, {0xC0, 0xA8, 0x01, 0x0A}},  // 192.168.1.10
                         {14 + 52, {0xFF, 0xFF, 0xFF, 0x00}},  // 255.255.255.0
                         {14 + 56, {0xC0, 0xA8, 0x01, 0x01}},  // 192.168.1.1
                     });
    EXPECT_EQ(Vec(frame, sizeof frame), expected);
}

// The length field covers only the used part of the payload: data starts at offset 16 and takes 6
// + 6 + 4 = 16 bytes, which ends at 32. The rest of the 170-byte frame is zero and is not counted.
TEST(AddrPairRequest, LengthFieldSays32WhileTheFrameIs170) {
    // The first 6 of these 22 bytes become the Ethernet destination. The other 16 go to payload
    // offset 16 in the same order, with no byte swapping of the final word.
    const uint8_t record[kAddrPairRecordSize] = {
        0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01,  // destination
        0x10, 0x11, 0x12, 0x13, 0x14, 0x15,  // first address
        0x20, 0x21, 0x22, 0x23, 0x24, 0x25,  // second address
        0x01, 0x02, 0x03, 0x04,              // word, passed on unchanged
    };
    uint8_t frame[kAddrPairFrameSize];
    BuildAddrPairRequest(frame, record, kPcMac);
    const auto expected = FrameOf(170, {
                                           {0, {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01}},
                                           {6, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
                                           {12, {0x8A, 0x90}},
                                           {14, {0x49, 0x54, 0x10, 0x01}},
                                           {18, {0x00, 0x00, 0x00, 0x20}},  // length 32
                                           {26, {0x00, 0x00, 0x02, 0x04}},  // ADDR_PAIR_REQ 516
                                           {14 + 16,
                                            {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x20, 0x21, 0x22,
                                             0x23, 0x24, 0x25, 0x01, 0x02, 0x03, 0x04}},
                                       });
    EXPECT_EQ(Vec(frame, sizeof frame), expected);
}

// Here the length field holds the size of the whole frame, unlike the scan and address requests,
// so a common "frame size minus 14" rule would break this poll. Tag, transaction id, server and
// port sit at the same payload offsets 16 to 29 as in the firmware update request.
TEST(FwStatusPoll, ThreeHundredBytesWithLengthField300) {
    uint8_t frame[kStatusPollFrameSize];
    BuildFwStatusPoll(frame, kPcMac, {0x5F, 0x11, 0x22, 0x33}, 0x0A000001);
    const auto expected =
        FrameOf(300, {
                         {0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
                         {6, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
                         {12, {0x8A, 0x90}},
                         {14, {0x49, 0x54, 0x10, 0x01}},
                         {18, {0x00, 0x00, 0x01, 0x2C}},       // length 300, not 286
                         {26, {0x00, 0x00, 0x00, 0x41}},       // FW_STATUS_REQ 65
                         {14 + 16, {0x00, 0x00, 0x98, 0x98}},  // job tag
                         {14 + 20, {0x5F, 0x11, 0x22, 0x33}},  // transaction id as given
                         {14 + 24, {0x0A, 0x00, 0x00, 0x01}},  // server 10.0.0.1
                         {14 + 28, {0x00, 0x45}},              // port 69
                     });
    EXPECT_EQ(Vec(frame, sizeof frame), expected);
}

TEST(FirmwareJobCommand, ByJobType) {
    // The index is the job type. Types 2, 4 and 7 share command 33, so the type cannot be
    // recovered from the command. The last entry, type 8, is the first one without a command and
    // gives 0.
    const uint32_t expected[] = {17, 20, 33, 132, 33, 257, 513, 33, 0};
    for (uint32_t type = 0; type < 9; ++type) {
        EXPECT_EQ(FirmwareJobCommand(type), expected[type]) << "job type " << type;
    }
    // The largest unsigned value must fall into the same "no command" case and not wrap to a valid
    // index.
    EXPECT_EQ(FirmwareJobCommand(0xFFFFFFFF), 0u);
}

// Without padding the payload would be 44 bytes of header and 6 for the target, 50 in all. The
// minimum of 200 raises it, and the length field reports the padded size, giving a frame of 14 +
// 200 = 214.
TEST(FirmwareUpdateRequest, OneTargetNoEntriesIsPaddedTo200) {
    const std::vector<MacBytes> targets = {{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01}};
    const auto frame =
        BuildFirmwareUpdateRequest(5, kPcMac, {0x01, 0x02, 0x03, 0x04}, 0xC0A80064, targets, {});
    const auto expected = FrameOf(
        214,
        {
            {0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
            {6, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
            {12, {0x8A, 0x90}},
            {14, {0x49, 0x54, 0x10, 0x01}},
            {18, {0x00, 0x00, 0x00, 0xC8}},                   // length: payload 200
            {26, {0x00, 0x00, 0x01, 0x01}},                   // FIMR_SET_REQ 257 (job type 5)
            {14 + 16, {0x00, 0x00, 0x98, 0x98}},              // job tag
            {14 + 20, {0x01, 0x02, 0x03, 0x04}},              // transaction id
            {14 + 24, {0xC0, 0xA8, 0x00, 0x64}},              // server 192.168.0.100
            {14 + 28, {0x00, 0x45}},                          // port 69
            {14 + 30, {0x01}},                                // target count
            {14 + 31, {0x00, 0x00, 0x00, 0x0D}},              // header rest 13, unaligned
            {14 + 35, {0x00}},                                // entry count
            {14 + 36, {0x00, 0x00, 0x00, 0x0E}},              // target bytes 8 + 6
            {14 + 44, {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01}},  // the target; 150 zero bytes follow
        });
    EXPECT_EQ(frame, expected);
}

TEST(FirmwareUpdateRequest, EntriesArePackedWithTheirTerminator) {
    const std::vector<MacBytes> targets = {
        {1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2}, {3, 3, 3, 3, 3, 3}};
    // The empty transaction id and server 0 leave those fields zero; this test looks only at the
    // counts and the packed entries.
    const auto frame = BuildFirmwareUpdateRequest(3, kPcMac, {}, 0, targets,
                                                  {{0x0102, "fw_v1.2.bin"}});  // 11 characters
    // B = 18 + 8 + 12 = 38: still padded to a payload of 200.
    ASSERT_EQ(frame.size(), 214u);
    EXPECT_EQ(Vec(&frame[26], 4), (std::vector<uint8_t>{0, 0, 0, 0x84}));  // job type 3: 132
    EXPECT_EQ(frame[14 + 30], 3);
    EXPECT_EQ(frame[14 + 35], 1);
    EXPECT_EQ(Vec(&frame[14 + 36], 4), (std::vector<uint8_t>{0, 0, 0, 26}));  // 8 + 18
    // Entries follow the last target directly, with no gap: three targets take 18 bytes, so the
    // entry starts at payload offset 62.
    const size_t entry = 14 + 44 + 18;
    // Each entry begins with two big-endian words, the type 0x0102 and the name length. The length
    // includes the terminator, so 11 characters give 12.
    EXPECT_EQ(Vec(&frame[entry], 8), (std::vector<uint8_t>{0, 0, 1, 2, 0, 0, 0, 12}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&frame[entry + 8])), "fw_v1.2.bin");
    // The entry ends 8 + 12 bytes after its start, at frame offset 96. Everything from there to
    // 213 is padding and must be zero.
    for (size_t i = entry + 8 + 12; i < frame.size(); ++i) {
        ASSERT_EQ(frame[i], 0) << "padding byte " << i;
    }
}

// Uses the full 256 targets to pass the 200-byte minimum and to overflow the one-byte target count
// in the same request.
TEST(FirmwareUpdateRequest, LargeRequestsAreNotPaddedAndCountsWrap) {
    std::vector<MacBytes> targets(256);
    for (size_t i = 0; i < targets.size(); ++i) {
        // The index goes into the last two bytes, so a target that is lost, repeated or moved can
        // be told apart from its neighbours.
        targets[i] = {0x02, 0, 0, 0, uint8_t(i >> 8), uint8_t(i)};
    }
    const std::string longName(600, 'x');
    const auto frame = BuildFirmwareUpdateRequest(9, kPcMac, {}, 0, targets, {{7, longName}});
    // The sum is 2100, or 0x0834, so the length bytes checked below are 08 and 34. A name of 600
    // characters takes 512 bytes: 511 characters and the zero.
    const size_t payload = 44 + 1536 + 8 + 512;  // the name is cut to 511 characters
    ASSERT_EQ(frame.size(), 14 + payload);
    EXPECT_EQ(Vec(&frame[18], 4),
              (std::vector<uint8_t>{0, 0, uint8_t(payload >> 8), uint8_t(payload)}));
    EXPECT_EQ(Vec(&frame[26], 4), (std::vector<uint8_t>{0, 0, 0, 0}));  // job type 9: command 0
    EXPECT_EQ(frame[14 + 30], 0);                                       // 256 cut to 8 bits
    // The count byte has wrapped to 0, but this field still gives the full size, 8 + 6 * 256 =
    // 1544. It is the one to use for finding where the entries begin.
    EXPECT_EQ(Vec(&frame[14 + 36], 4), (std::vector<uint8_t>{0, 0, 0x06, 0x08}));  // 1544
    EXPECT_EQ(Vec(&frame[14 + 44 + 6 * 255], 6), (std::vector<uint8_t>{2, 0, 0, 0, 0, 255}));
    const size_t entry = 14 + 44 + 1536;
    EXPECT_EQ(Vec(&frame[entry + 4], 4), (std::vector<uint8_t>{0, 0, 0x02, 0x00}));  // L = 512
    // Index 510 is the last character kept after the cut, and the terminator behind it is also the
    // last byte of the frame, which shows that nothing is padded on.
    EXPECT_EQ(frame[entry + 8 + 510], 'x');
    EXPECT_EQ(frame.back(), 0);
}

// The id is stored as big-endian seconds but incremented as a little-endian number. A repeat
// within one second therefore changes the first wire byte, 5F to 60, and not the last one.
TEST(TransactionId, SameSecondMovesTheFirstWireByte) {
    TransactionId last{};
    const std::time_t now = 0x5F000000;
    const TransactionId first = NextTransactionIdAt(now, &last);
    EXPECT_EQ(first, (TransactionId{0x5F, 0x00, 0x00, 0x00}));  // big-endian seconds
    const TransactionId second = NextTransactionIdAt(now, &last);
    EXPECT_EQ(second, (TransactionId{0x60, 0x00, 0x00, 0x00}));
    // The id handed out is also written back through the pointer, so that the next call compares
    // against it and not against the plain time.
    EXPECT_EQ(last, second);
    // The little-endian increment carries into the next wire byte.
    TransactionId carry{0xFF, 0x00, 0x00, 0x00};
    // The time bytes FF 00 00 00 equal the stored id, so it is incremented: read as little-endian
    // it is 255, and 256 is written as 00 01 00 00.
    EXPECT_EQ(NextTransactionIdAt(0xFF000000, &carry), (TransactionId{0x00, 0x01, 0x00, 0x00}));
    // Only the low 32 bits of the time count.
    TransactionId none{};
    EXPECT_EQ(NextTransactionIdAt(std::time_t(0x100000002LL), &none),
              (TransactionId{0x00, 0x00, 0x00, 0x02}));
}

// Two calls will usually fall within the same second, so this depends on the id being remembered
// between calls.
TEST(TransactionId, ConsecutiveProcessIdsDiffer) {
    const TransactionId a = NextTransactionId();
    const TransactionId b = NextTransactionId();
    EXPECT_NE(a, b);
}

// Fewer than four numbers, empty text and null all give 0, which a caller cannot tell from the
// address 0.0.0.0. Text after the fourth number is ignored and a leading space is skipped. Octets
// are not range-checked but cut to 8 bits: 300 - 256 = 44 = 0x2C.
TEST(ParseIpText, Table) {
    struct Case {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"192.168.1.10", 0xC0A8010A},
        {"", 0},
        {nullptr, 0},
        {"10.0.1", 0},
        {"300.1.2.3", 0x2C010203},
        {"abc", 0},
        {"1.2.3.4.5", 0x01020304},
        {" 10.0.0.1", 0x0A000001},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseIpText(c.text), c.value) << (c.text ? c.text : "(null)");
    }
}

// Collects trace texts while a test runs, so a test can check not only how a frame was classified
// but also whether it was reported.
class Classifier : public ::testing::Test {
  protected:
    void SetUp() override {
        // The sink captures this fixture, and gtest creates a new fixture for each test. TearDown
        // has to clear the sink, or a later trace would call into a destroyed object. The texts
        // are stored as strings because a string_view does not own its characters.
        SetTraceSink([this](std::string_view t) { traces.emplace_back(t); });
    }
    void TearDown() override { SetTraceSink({}); }
    std::vector<std::string> traces;
};

TEST_F(Classifier, OrderOfTheRules) {
    const uint32_t kBad = 0xDEADBEEF;
    struct Case {
        const char* what;
        uint32_t command, magic, length;
        FrameClass expected;
        const char* trace;
    } cases[] = {
        {"status answer skips magic and length", 66, kBad, 9999, FrameClass::StatusAnswer, nullptr},
        {"scan answer", 2, kMagic, 156, FrameClass::DeviceAnswer, nullptr},
        {"badpacket answer", 6, kMagic, 156, FrameClass::DeviceAnswer, nullptr},
        {"ordering answer", 8, kMagic, 0, FrameClass::DeviceAnswer, nullptr},
        {"background answer traced and stored", 1026, kMagic, 156, FrameClass::DeviceAnswer,
         "MANAGER_UPDATE_FW_BK_REP"},
        {"length 157 dropped", 2, kMagic, 157, FrameClass::Drop, nullptr},
        {"length compared unsigned", 2, kMagic, 0x80000000, FrameClass::Drop, nullptr},
        {"bad magic dropped", 2, kBad, 156, FrameClass::Drop, nullptr},
        {"bad magic background answer not traced", 1026, kBad, 156, FrameClass::Drop, nullptr},
        {"firmware set answer traced before magic", 258, kBad, 999, FrameClass::Drop,
         "FIMR_SET_REP"},
        {"job answer 34", 34, kMagic, 156, FrameClass::Drop, nullptr},
        {"job answer 136", 136, kMagic, 156, FrameClass::Drop, nullptr},
        {"job answer 514", 514, kMagic, 156, FrameClass::Drop, nullptr},
        {"address pair answer", 520, kMagic, 156, FrameClass::Drop, nullptr},
        {"IP_SET_REP never stored", 4, kMagic, 156, FrameClass::Drop, nullptr},
        {"a request heard back", 1, kMagic, 156, FrameClass::Drop, nullptr},
        {"command 0", 0, kMagic, 156, FrameClass::Drop, nullptr},
    };
    for (const Case& c : cases) {
        traces.clear();
        ResetTraceOnce();
        const auto frame = AnswerFrame(kPcMac, kDevMac, c.command, c.magic, c.length);
        EXPECT_EQ(ClassifyFrame(frame.data(), frame.size()), c.expected) << c.what;
        if (c.trace) {
            EXPECT_EQ(traces, std::vector<std::string>{c.trace}) << c.what;
        } else {
            EXPECT_TRUE(traces.empty()) << c.what;
        }
    }
}

// A device answering background scans every few seconds is traced once per
// session, not once per answer; every answer is still stored.
TEST_F(Classifier, BackgroundAnswersAreTracedOncePerDevice) {
    ResetTraceOnce();
    const uint8_t other[6] = {0x02, 0, 0, 0, 0, 0x77};
    for (int i = 0; i < 3; ++i)
        for (const uint8_t* mac : {kDevMac, other}) {
            const auto frame = AnswerFrame(kPcMac, mac, MANAGER_UPDATE_FW_BK_REP);
            EXPECT_EQ(ClassifyFrame(frame.data(), frame.size()), FrameClass::DeviceAnswer);
        }
    EXPECT_EQ(traces,
              (std::vector<std::string>{"MANAGER_UPDATE_FW_BK_REP", "MANAGER_UPDATE_FW_BK_REP"}));
    EXPECT_EQ(ResetTraceOnce(), 4u);  // the repeats, counted
    const auto again = AnswerFrame(kPcMac, kDevMac, MANAGER_UPDATE_FW_BK_REP);
    ClassifyFrame(again.data(), again.size());
    EXPECT_EQ(traces.size(), 3u);  // a new session traces it again
}

// The command occupies frame bytes 26 to 29. Cutting at 29 removes just the low byte, which holds
// the 2 of SCAN_REP, and so turns the command into 0.
TEST_F(Classifier, ShortFramesReadMissingBytesAsZero) {
    const auto full = AnswerFrame(kPcMac, kDevMac, SCAN_REP);
    // The header ends at 30: a frame cut there is still a device answer.
    EXPECT_EQ(ClassifyFrame(full.data(), 30), FrameClass::DeviceAnswer);
    // Cut inside the command: the missing low byte reads 0, giving command 0.
    EXPECT_EQ(ClassifyFrame(full.data(), 29), FrameClass::Drop);
    // Cut inside the length: 0x00000000 is allowed, but the command is gone.
    EXPECT_EQ(ClassifyFrame(full.data(), 20), FrameClass::Drop);
    EXPECT_EQ(ClassifyFrame(full.data(), 0), FrameClass::Drop);
    EXPECT_EQ(ClassifyFrame(nullptr, 0), FrameClass::Drop);
    // A status answer cut short still yields a full zero-filled record.
    auto status = AnswerFrame(kPcMac, kDevMac, FW_STATUS_REP);
    status.resize(35);
    // Marks the last byte received, so a copy that stops one byte early is noticed.
    status.back() = 0x77;
    ASSERT_EQ(ClassifyFrame(status.data(), status.size()), FrameClass::StatusAnswer);
    const auto record = StatusAnswerRecord(status.data(), status.size());
    EXPECT_EQ(Vec(record.data(), 35), status);
    for (size_t i = 35; i < record.size(); ++i) {
        EXPECT_EQ(record[i], 0) << i;
    }
}

}  // namespace
