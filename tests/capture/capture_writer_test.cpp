// The pcapng writer's blocks byte for byte, the ring's bounds, the setting's
// parsing, the file written whole or not at all, and the IPv4/UDP wrapping of
// the discovery datagrams.
#include "devlink/capture_recording.h"
#include "devlink/pcapng_writer.h"
#include "udpdisc/datagram_capture.h"
#include "udpdisc/specific_datagrams.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace dl = kelmora::devlink;

namespace {

// The bytes are copied with memcpy because an offset such as 28 + 5 need not suit the alignment of
// a uint32_t. The value is read in the host's byte order and nothing checks the range, so at + 4
// must stay within the vector.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
    uint16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}

// The single data byte is the frame's mark: the ring and file tests read it back to tell which
// frame was kept or came first. The interface is left at its default, which the file test counts
// on as interface 0.
dl::RecordedFrame Frame(uint8_t tag, int64_t time = 0) {
    dl::RecordedFrame f;
    f.timestampUs = time;
    f.data = {tag};
    return f;
}

}  // namespace

// The fixed part takes 24 bytes: type, length, magic, two version halves and an 8-byte section
// length at 16, so the first option starts at 24.
TEST(PcapngBlocks, SectionHeaderCarriesMagicVersionAndApplication) {
    const auto b = dl::SectionHeaderBlock("Kelmora");
    ASSERT_EQ(b.size() % 4, 0u);
    EXPECT_EQ(U32(b, 0), 0x0A0D0D0Au);
    EXPECT_EQ(U32(b, 4), b.size());
    EXPECT_EQ(U32(b, b.size() - 4), b.size());  // length repeated at the end
    EXPECT_EQ(U32(b, 8), 0x1A2B3C4Du);
    EXPECT_EQ(U16(b, 12), 1u);  // version 1.0
    EXPECT_EQ(U16(b, 14), 0u);
    EXPECT_EQ(U16(b, 24), 4u);  // shb_userappl
    // The option's length counts the 7 letters without their padding. The text fills bytes 28 to
    // 34, byte 35 pads it to a multiple of 4, and so the next option starts at 36.
    EXPECT_EQ(U16(b, 26), 7u);
    EXPECT_EQ(std::string(b.begin() + 28, b.begin() + 35), "Kelmora");
    EXPECT_EQ(U32(b, 36), 0u);  // end of options after the padding byte
}

// The offsets follow from the sizes: 28 fixed bytes, 5 data bytes padded to 8, so options start at
// 36. The flags option takes 4 + 4 bytes, so the comment starts at 44, its two letters stand at 48
// and are padded, and the end marker lands at 52.
TEST(PcapngBlocks, EnhancedPacketPadsDataAndAddsDirectionAndComment) {
    dl::PcapngPacket p;
    p.interfaceId = 1;
    // The value needs more than 32 bits, so both halves are non-zero and differ. Swapped or
    // truncated halves would fail the two timestamp checks.
    p.timestampUs = 0x0000000123456789LL;
    // Larger than the 5 bytes of data, as for a frame that was cut on capture, so the captured and
    // the original length cannot be mixed up unnoticed.
    p.originalLength = 9;
    p.direction = dl::PacketDirection::Outbound;
    p.comment = "hi";
    p.data = {1, 2, 3, 4, 5};
    const auto b = dl::EnhancedPacketBlock(p);
    ASSERT_EQ(b.size() % 4, 0u);
    EXPECT_EQ(U32(b, 0), 6u);
    EXPECT_EQ(U32(b, 8), 1u);            // interface
    EXPECT_EQ(U32(b, 12), 0x1u);         // timestamp high
    EXPECT_EQ(U32(b, 16), 0x23456789u);  // timestamp low
    EXPECT_EQ(U32(b, 20), 5u);           // captured
    EXPECT_EQ(U32(b, 24), 9u);           // original
    EXPECT_EQ(b[28 + 5], 0);             // padding to 8 data bytes
    EXPECT_EQ(U16(b, 36), 2u);           // epb_flags
    EXPECT_EQ(U32(b, 40), 2u);           // outbound
    EXPECT_EQ(U16(b, 44), 1u);           // opt_comment
    EXPECT_EQ(U16(b, 46), 2u);
    EXPECT_EQ(U32(b, 52), 0u);  // end of options
    EXPECT_EQ(U32(b, b.size() - 4), b.size());

    dl::PcapngPacket plain;
    plain.data = {7, 7, 7, 7};
    // 28 fixed bytes and the 4-byte closing length make 32, and the data adds 4. An end-of-options
    // marker written without any option before it would make the block 4 bytes longer.
    EXPECT_EQ(dl::EnhancedPacketBlock(plain).size(), 32u + 4u);  // no options at all
}

TEST(CaptureRing, KeepsTheLastFramesAndCountsTheDropped) {
    dl::CaptureRing ring(20);
    // With 25 frames in 20 places, tags 0 to 4 fall out and 5 to 24 remain.
    for (uint8_t i = 0; i < 25; ++i)
        ring.Add(Frame(i));
    const auto frames = ring.Frames();
    ASSERT_EQ(frames.size(), 20u);
    EXPECT_EQ(frames.front().data[0], 5);
    EXPECT_EQ(frames.back().data[0], 24);
    EXPECT_EQ(ring.Dropped(), 5u);
    // Going from 20 to 16 frames drops tags 5 to 8, so the front is 9. These four count as dropped
    // too: 5 + 4 = 9.
    ring.SetCapacity(16);  // shrinking lets the oldest go
    EXPECT_EQ(ring.Frames().front().data[0], 9);
    EXPECT_EQ(ring.Dropped(), 9u);
    ring.SetCapacity(1);  // clamped
    EXPECT_EQ(ring.Capacity(), dl::kMinCaptureRingFrames);
    // Clearing empties the ring and also sets the dropped count back to 0, so a later capture does
    // not report frames lost in an earlier one.
    ring.Clear();
    EXPECT_EQ(ring.Size(), 0u);
    EXPECT_EQ(ring.Dropped(), 0u);
}

// The ring is bounded by bytes as well: a flood of frames cannot make it
// hold more than its budget, and the newest frames are the ones kept.
TEST(CaptureRing, KeepsTheNewestFramesThatFitItsBytes) {
    const size_t mib = size_t(1) << 20;
    // The frame limit is set to its maximum so that the byte budget is the bound that takes effect
    // here.
    dl::CaptureRing ring(dl::kMaxCaptureRingFrames, mib);
    dl::RecordedFrame big;
    big.data.assign(1000, 0);
    // The cost is what a frame counts against the budget, and mib / cost only gives the number of
    // frames that fit because each frame here has the same size.
    const size_t cost = dl::RecordedFrameCost(big);
    const size_t fit = mib / cost;
    // Three times as many frames as fit: the first 2 * fit are dropped, and the timestamps left
    // run from 2 * fit to 3 * fit - 1, which is the pair Span() returns.
    for (size_t i = 0; i < 3 * fit; ++i) {
        big.timestampUs = int64_t(i);
        ring.Add(big);
    }
    EXPECT_EQ(ring.Size(), fit);
    EXPECT_LE(ring.Bytes(), mib);
    EXPECT_EQ(ring.Dropped(), 2 * fit);
    EXPECT_EQ(ring.Span(), (std::pair<int64_t, int64_t>(int64_t(2 * fit), int64_t(3 * fit - 1))));
    ring.SetByteCapacity(0);  // clamped to the least
    EXPECT_EQ(ring.ByteCapacity(), dl::kMinCaptureRingMiB << 20);
    // The text is a number of MiB. A text of "0" gives the default, unlike SetByteCapacity(0),
    // which gives the minimum, while a number that is too large is cut to the maximum.
    struct Case {
        const char* text;
        size_t bytes;
    } cases[] = {{"", dl::kDefaultCaptureRingMiB << 20},
                 {"x", dl::kDefaultCaptureRingMiB << 20},
                 {"0", dl::kDefaultCaptureRingMiB << 20},
                 {"8", 8 * mib},
                 {"999999", dl::kMaxCaptureRingMiB << 20}};
    for (const Case& c : cases)
        EXPECT_EQ(dl::CaptureRingBytesFromText(c.text), c.bytes) << c.text;
}

// Text that is no positive number gives the default, but a positive number outside the range moves
// to the nearest limit. So "3" becomes the minimum while "0" and "-5" do not, and 99999999999, too
// large for 32 bits, must not wrap round to a small value.
TEST(CaptureRing, SettingTextClampsOrFallsBack) {
    struct Case {
        const char* text;
        size_t frames;
    } cases[] = {{"", dl::kDefaultCaptureRingFrames},       {"abc", dl::kDefaultCaptureRingFrames},
                 {"-5", dl::kDefaultCaptureRingFrames},     {"0", dl::kDefaultCaptureRingFrames},
                 {"3", dl::kMinCaptureRingFrames},          {"5000", 5000},
                 {"99999999999", dl::kMaxCaptureRingFrames}};
    for (const Case& c : cases)
        EXPECT_EQ(dl::CaptureRingFramesFromText(c.text), c.frames) << c.text;
}

TEST(CaptureFile, ListsFramesInTimeOrderAndNotesDroppedOnes) {
    // Given in the wrong order on purpose: tag 2 at time 200 stands before tag 1 at time 100, so a
    // writer that kept the order of the vector would fail.
    std::vector<dl::RecordedFrame> frames = {Frame(2, 200), Frame(1, 100)};
    // Only the later frame is moved to the other interface, so the interface number in the first
    // packet block also tells which frame it is.
    frames[0].interface = dl::CaptureInterface::UdpDiscovery;
    const auto file = dl::CaptureFile(frames, "eth7", 3);
    const std::string bytes(file.begin(), file.end());
    EXPECT_NE(bytes.find("eth7"), std::string::npos);
    EXPECT_NE(bytes.find("3 older frame(s)"), std::string::npos);
    // The earlier frame (tag 1, interface 0) comes first.
    const size_t first = bytes.find(std::string("\x06\x00\x00\x00", 4));
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(U32(file, first + 8), 0u);
    // Offset 28 is where the packet data starts, behind the fixed fields.
    EXPECT_EQ(file[first + 28], 1);
}

TEST(CaptureFile, IsWrittenWholeOrNotAtAll) {
    // The process number in the name keeps test runs at the same time out of each other's folder.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kelmora-capture-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "a.pcapng").string();
    std::string error;
    ASSERT_TRUE(dl::WriteFileAtomically(path, {1, 2, 3}, &error)) << error;
    // The user's own: a capture names the plant's devices and addresses.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "\x01\x02\x03");

    // The parent folder is not created for the caller. The error must name both the step that
    // failed and the system's reason.
    EXPECT_FALSE(dl::WriteFileAtomically((dir / "missing" / "b.pcapng").string(), {1}, &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;

    // A folder in place of the file: the old content stays, nothing is left behind.
    std::filesystem::create_directories(dir / "c.pcapng");
    EXPECT_FALSE(dl::WriteFileAtomically((dir / "c.pcapng").string(), {1}, &error));
    EXPECT_NE(error.find("cannot replace"), std::string::npos) << error;
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir))
        ++entries;
    // The two entries are a.pcapng and the folder c.pcapng. A temporary file left by either failed
    // write, or a created "missing" folder, would raise the count.
    EXPECT_EQ(entries, 2u);
    std::filesystem::remove_all(dir);
}

TEST(DatagramCapture, WrapsThePayloadInAValidIpv4UdpHeader) {
    const uint8_t payload[3] = {0xAA, 0xBB, 0xCC};
    // Addresses and ports go in already in network byte order, as a sockaddr_in holds them.
    const auto p = kelmora::udpdisc::Ipv4UdpPacket(inet_addr("10.9.0.1"), htons(40000),
                                                   inet_addr("255.255.255.255"), htons(62630),
                                                   payload, sizeof payload);
    // 20 bytes of IPv4 header, 8 of UDP header and 3 of payload. The UDP length checked further
    // down leaves out the IPv4 header: 8 + 3 = 11.
    ASSERT_EQ(p.size(), 31u);
    // Version 4 and a header of five 32-bit words, which is 20 bytes without options.
    EXPECT_EQ(p[0], 0x45);
    EXPECT_EQ(p[2] << 8 | p[3], 31);
    EXPECT_EQ(p[9], 17);
    // A header whose checksum is right sums to 0xFFFF.
    uint32_t sum = 0;
    for (size_t i = 0; i < 20; i += 2)
        sum += uint32_t(p[i] << 8 | p[i + 1]);
    // Carries above 16 bits are added back in, as one's complement sums need. For example, 0x2FFFD
    // becomes 0xFFFD + 2 = 0xFFFF.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    EXPECT_EQ(sum, 0xFFFFu);
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + 12, p.begin() + 20),
              (std::vector<uint8_t>{10, 9, 0, 1, 255, 255, 255, 255}));
    EXPECT_EQ(p[20] << 8 | p[21], 40000);
    EXPECT_EQ(p[22] << 8 | p[23], 62630);
    EXPECT_EQ(p[24] << 8 | p[25], 11);
    EXPECT_EQ(p[30], 0xCC);
}

TEST(DatagramCapture, SetRequestIsRecordedWithoutItsCredential) {
    kelmora::udpdisc::SpecificSetParams params{};
    params.ip = 0x0A090033;
    const auto request = kelmora::udpdisc::BuildSpecificSetRequest(params, "tarsk");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    to.sin_port = htons(62630);
    // The capture is reached through free functions that share one state, so the session must
    // begin before anything is recorded. The count of 1 below then stands for this request alone.
    dl::BeginCaptureSession("test0");
    // No socket is opened: the descriptor is -1, and the datagram must be recorded all the same.
    kelmora::udpdisc::RecordSent(-1, to, request.data(), request.size());
    ASSERT_EQ(dl::CapturedFrameCount(), 1u);
    const std::string path = std::filesystem::temp_directory_path() /
                             ("kelmora-cred-" + std::to_string(getpid()) + ".pcapng");
    std::string error;
    ASSERT_TRUE(dl::SaveCapture(path, &error)) << error;
    std::ifstream in(path, std::ios::binary);
    const std::string file(std::istreambuf_iterator<char>(in), {});
    // Removed before the checks, so that a failed one leaves no file behind.
    std::filesystem::remove(path);
    const auto swapped = kelmora::udpdisc::SwapCredential("tarsk");
    // The search is for the form SwapCredential gives the text, not for the plain letters, and
    // covers five bytes for its five letters.
    EXPECT_EQ(file.find(std::string(swapped.begin(), swapped.begin() + 5)), std::string::npos);
    EXPECT_NE(file.find("credential field withheld"), std::string::npos);
    EXPECT_NE(file.find(std::string("\x0A\x09\x00\x33", 4)),
              std::string::npos);  // the new IP stays
}
