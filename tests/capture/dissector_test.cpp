// The Wireshark dissector (tools/wireshark/kelmora.lua) against a table of
// damaged and edge-case frames, read by tshark from a capture the program's
// own writer made. Each frame must decode without a Lua error and carry the
// expert info its fault calls for; where the dissector says what the program
// does with a received frame, the program's own classifier must say the same.
// Skipped when tshark is not installed.
#include "devlink/capture_recording.h"
#include "devlink/device_frames.h"
#include "devlink/device_record.h"
#include "devlink/list_rows.h"
#include "udpdisc/datagram_capture.h"
#include "udpdisc/specific_datagrams.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace dl = kelmora::devlink;
namespace ud = kelmora::udpdisc;

namespace {

using Bytes = std::vector<uint8_t>;

// Both start with 0x02, the mark of a locally administered address, so they belong to no
// manufacturer's range.
const uint8_t kDevice[6] = {0x02, 0x4B, 0x4D, 0x00, 0x00, 0x07};
const uint8_t kPc[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

// Writes in network byte order over bytes that already exist. The vector is not grown, so at + 4
// must lie within it.
void Be32(Bytes* b, size_t at, uint32_t v) {
    (*b)[at] = uint8_t(v >> 24);
    (*b)[at + 1] = uint8_t(v >> 16);
    (*b)[at + 2] = uint8_t(v >> 8);
    (*b)[at + 3] = uint8_t(v);
}

// A device-to-PC frame: Ethernet header and a payload of `payload` bytes with
// the given header words and, from payload offset 16, a plain DeviceInfo.
Bytes Answer(uint32_t command, size_t payload = 156, uint32_t magic = dl::kMagic,
             uint32_t length = 156) {
    // The buffer starts with at least 156 payload bytes so that the fixed writes below stay inside
    // it even for a payload of 0 or 10. The cut to the asked size comes last. The length field is
    // set on its own and may disagree with the real size, which is how the mismatched frames are
    // made.
    Bytes f(14 + std::max<size_t>(payload, 156), 0);
    std::memcpy(f.data(), kPc, 6);
    std::memcpy(f.data() + 6, kDevice, 6);
    f[12] = 0x8A;
    f[13] = 0x90;
    Be32(&f, 14, magic);
    Be32(&f, 18, length);
    Be32(&f, 26, command);
    // Payload offsets are written as 14 + n, past the Ethernet header. The DeviceInfo begins at 16
    // with the model, so an answer cut at 60 bytes still holds its model and its address at 48.
    std::memcpy(f.data() + 14 + 16, "KS-1", 4);
    std::memcpy(f.data() + 14 + 32, "1.0", 3);
    const uint8_t ip[4] = {10, 0, 0, 7};
    std::memcpy(f.data() + 14 + 48, ip, 4);
    Be32(&f, 14 + 92, 1);
    f.resize(14 + payload);
    return f;
}

// Takes a copy, so the caller's frame is unchanged. The text is written without a terminating
// zero, which lets a case fill a field to its last byte. It must fit in the frame.
Bytes WithBytes(Bytes f, size_t at, const std::string& text) {
    std::memcpy(f.data() + at, text.data(), text.size());
    return f;
}

// A PC-to-device request from the program's own builders, then altered.
Bytes FirmwareJob(size_t targets, const std::string& file) {
    // All targets share one address; the cases need only their number. The target list starts at
    // payload offset 44 with 6 bytes for each, which the cuts in Cases() rely on.
    std::vector<dl::MacBytes> macs(targets, dl::MacBytes{2, 0x4B, 0x4D, 0, 0, 9});
    return dl::BuildFirmwareUpdateRequest(0, kPc, {1, 2, 3, 4}, 0x0A000001, macs, {{1, file}});
}

// The result starts at the IPv4 header, with no Ethernet header in front. The source port is the
// same for all, so the destination port separates requests (62630) from answers (62631).
Bytes Udp(uint16_t port, const Bytes& payload) {
    return ud::Ipv4UdpPacket(inet_addr("10.0.0.9"), htons(62630), inet_addr("255.255.255.255"),
                             htons(port), payload.data(), payload.size());
}

// As in Answer, the fields are written into a full-size buffer, which is cut or extended to the
// asked length at the end. Bytes past 116 are zero.
Bytes UdpAnswer(size_t length, uint8_t opcode = 0x20, const char* signature = "DADIVEut") {
    Bytes d(std::max<size_t>(length, 116), 0);
    // An 8-letter signature leaves byte 8 zero, while a 9-letter one fills it and so makes a
    // longer word. An empty one leaves the whole field zero. The opcode at byte 9 is not touched
    // by any of them.
    std::memcpy(d.data(), signature, std::strlen(signature));
    d[9] = opcode;
    std::memcpy(d.data() + 10, kDevice, 6);
    const uint8_t ip[4] = {10, 0, 0, 8};
    std::memcpy(d.data() + 20, ip, 4);
    std::memcpy(d.data() + 32, "Tarvex-9", 8);
    d.resize(length);
    return d;
}

// An empty string and a null pointer mean different things here. An empty expert text demands that
// there be no expert message at all, and an empty model demands an empty model. Only a null model
// leaves the model unchecked.
struct Case {
    const char* name;
    dl::CaptureInterface interface;
    Bytes bytes;
    const char* expert;  // a substring of one expert message; "" for none expected
    const char* model;   // the model the dissector must show; nullptr: not checked
};

// Each case damages one thing in an otherwise good frame where it can, so the expert message can
// be tied to that fault.
std::vector<Case> Cases() {
    using I = dl::CaptureInterface;
    Bytes badLinkByte = Answer(dl::SCAN_REP);
    badLinkByte[14 + 98] = 2;
    Bytes jobCut = FirmwareJob(40, "a.img");
    // Keeps 10 of the 40 addresses while the header still announces 40, so the list runs past the
    // end of the frame.
    jobCut.resize(14 + 44 + 6 * 10);
    Bytes entryTooLong = FirmwareJob(1, "a.img");
    // The first file entry follows the single 6-byte target, and its text length is 4 bytes into
    // it. Setting it to 600 makes the text claim far more than the frame holds.
    Be32(&entryTooLong, 14 + 44 + 6 + 4, 600);
    Bytes ipSetLength = Bytes(170, 0);
    dl::BuildIpSetRequest(ipSetLength.data(), kDevice, kPc, 0x0A000063, 0xFFFFFF00, 0x0A000001);
    // The builder's own length is overwritten with 170, the size of the whole frame. The right
    // value is 156, as the 14 bytes of Ethernet header do not count.
    Be32(&ipSetLength, 18, 170);
    ud::SpecificSetParams params{};
    Bytes setRequest;
    {
        auto r = ud::BuildSpecificSetRequest(params, "x");
        // The request is built whole and then copied up to byte 60, so what is left is genuine and
        // only the length is wrong.
        setRequest.assign(r.begin(), r.begin() + 60);
    }
    // Has the full request length of 98, so the opcode is the only thing to complain about.
    Bytes unknownRequest(98, 0);
    std::memcpy(unknownRequest.data(), "DADIVEut", 8);
    unknownRequest[9] = 0x55;
    // Where a frame is cut, the expected model follows from where the cut falls. A UDP answer of
    // 40 bytes still holds "Tarvex-9" at 32 to 39, while one of 5 bytes has none. A model of 16
    // letters fills its field with no room for a zero, and 15 are shown. 256 targets wrap to 0 in
    // a one-byte count.
    return {
        {"whole answer", I::ScanAdapter, Answer(dl::SCAN_REP), "", "KS-1"},
        {"payload header cut", I::ScanAdapter, Answer(dl::SCAN_REP, 10), "the payload header",
         nullptr},
        {"Ethernet header alone", I::ScanAdapter, Answer(dl::SCAN_REP, 0), "0 payload bytes",
         nullptr},
        {"answer cut at 60 payload bytes", I::ScanAdapter, Answer(dl::SCAN_REP, 60),
         "missing bytes read as zero", "KS-1"},
        {"length field 157", I::ScanAdapter, Answer(dl::SCAN_REP, 156, dl::kMagic, 157),
         "at most 156", nullptr},
        {"wrong magic", I::ScanAdapter, Answer(dl::SCAN_ORDER_REP, 156, 0xDEADBEEF),
         "Magic 0xDEADBEEF", nullptr},
        {"unknown command", I::ScanAdapter, Answer(999), "Command 999", nullptr},
        {"status answer, bad magic and length", I::ScanAdapter,
         Answer(dl::FW_STATUS_REP, 44, 0x1, 400), "Magic 0x00000001", nullptr},
        {"IP_SET_REP", I::ScanAdapter, Answer(dl::IP_SET_REP), "", nullptr},
        {"model of 16 letters", I::ScanAdapter,
         WithBytes(Answer(dl::SCAN_REP), 14 + 16, "ABCDEFGHIJKLMNOP"), "first 15 characters",
         "ABCDEFGHIJKLMNO"},
        {"location of 32 letters", I::ScanAdapter,
         WithBytes(Answer(dl::SCAN_REP), 14 + 60, std::string(32, 'L')), "first 31 characters",
         nullptr},
        {"link byte 2", I::ScanAdapter, badLinkByte, "neither 0 (Off) nor 1 (On)", nullptr},
        {"firmware job cut in its target list", I::ScanAdapter, jobCut, "past the end", nullptr},
        {"firmware entry text of 600 bytes", I::ScanAdapter, entryTooLong, "Text length 600",
         nullptr},
        {"firmware job for 256 targets", I::ScanAdapter, FirmwareJob(256, "a.img"),
         "256 targets: the one-byte target count carries 0", nullptr},
        {"IP_SET_REQ with length 170", I::ScanAdapter, ipSetLength, "carries length 156", nullptr},
        {"UDP answer of 40 bytes", I::UdpDiscovery, Udp(62631, UdpAnswer(40)), "40 bytes",
         "Tarvex-9"},
        {"UDP answer of 5 bytes", I::UdpDiscovery, Udp(62631, UdpAnswer(5)), "5 bytes", ""},
        {"UDP answer with opcode 0x30", I::UdpDiscovery, Udp(62631, UdpAnswer(116, 0x30)),
         "opcode 0x30", nullptr},
        {"UDP answer 0x70 without signature", I::UdpDiscovery,
         Udp(62631, UdpAnswer(116, 0x70, "XXXXXXXX")), "Signature is not", nullptr},
        {"UDP answer with a longer word", I::UdpDiscovery,
         Udp(62631, UdpAnswer(116, 0x20, "DADIVEutX")), "Signature is not", nullptr},
        {"UDP model of 16 letters", I::UdpDiscovery,
         Udp(62631, WithBytes(UdpAnswer(116), 32, "ABCDEFGHIJKLMNOP")), "first 15 characters",
         "ABCDEFGHIJKLMNO"},
        {"UDP set request cut at 60 bytes", I::UdpDiscovery, Udp(62630, setRequest),
         "requests are 98", nullptr},
        {"UDP request with opcode 0x55", I::UdpDiscovery, Udp(62630, unknownRequest), "Opcode 0x55",
         nullptr},
    };
}

// Returns what the command wrote to standard output, and an empty string if it could not be
// started or wrote nothing. The exit status is not passed on, so callers judge by the text; they
// add 2>&1 where error output matters.
std::string RunShell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char buffer[4096];
    size_t n;
    // Appends by count rather than as a C string, so zero bytes in the output do not cut it short.
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    pclose(p);
    return out;
}

std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(line);
    std::string part;
    while (std::getline(in, part, separator))
        parts.push_back(part);
    // getline yields no part after a final separator, so a row that ends in empty columns comes
    // out short: "3|x||" gives three parts. Filling up to the six columns that Dissect asks for
    // keeps every index from 0 to 5 valid.
    while (parts.size() < 6)
        parts.emplace_back();
    return parts;
}

// What the program's classifier does with a received frame, in the words the
// dissector begins its kelmora.handling text with.
std::string EngineHandling(const Bytes& frame) {
    switch (dl::ClassifyFrame(frame.data(), frame.size())) {
        case dl::FrameClass::DeviceAnswer:
            return "device answer";
        case dl::FrameClass::StatusAnswer:
            return "status answer";
        case dl::FrameClass::Drop:
            return "dropped";
    }
    // Reached only for a value outside the three classes. It matches none of the dissector's
    // words, so the comparison would fail.
    return "?";
}

// Writes the frames with the program's writer, has tshark read them with the
// dissector and returns one row of fields per frame (by frame number):
// handling, accepted, model, expert messages, command. Fails the test on a
// Lua error or when the dissector did not load.
std::map<size_t, std::vector<std::string>> Dissect(const std::vector<Bytes>& bytes,
                                                   const std::vector<dl::CaptureInterface>& on) {
    // The two vectors run in parallel: on[i] is the interface of bytes[i], so they must have the
    // same length.
    std::vector<dl::RecordedFrame> frames;
    for (size_t i = 0; i < bytes.size(); ++i) {
        dl::RecordedFrame f;
        f.interface = on[i];
        // CaptureFile sorts by time, so rising times keep the frames in the given order. That is
        // what ties index i to tshark's frame number i + 1.
        f.timestampUs = int64_t(i) * 1000;
        // Equal to the captured length, so tshark takes a short frame as really that short and not
        // as one cut by the capture.
        f.originalLength = uint32_t(bytes[i].size());
        f.data = bytes[i];
        frames.push_back(std::move(f));
    }
    // The process number keeps test runs at the same time from sharing a file.
    const std::string path = std::filesystem::temp_directory_path() /
                             ("kelmora-dissect-" + std::to_string(getpid()) + ".pcapng");
    std::string error;
    // The checks in this function do not stop it, since gtest's fatal ones need a function that
    // returns nothing. The callers therefore still get rows after a failure here.
    EXPECT_TRUE(dl::WriteFileAtomically(path, dl::CaptureFile(frames, "test0", 0), &error))
        << error;
    // Raises the limit on tree items, so that a long tree is not reported as an error of its own.
    const std::string tshark =
        "tshark -o gui.max_tree_items:1000000 -X lua_script:" KELMORA_DISSECTOR " -r " + path;

    // No Lua error anywhere, in the tree or on standard error.
    const std::string verbose = RunShell(tshark + " -V 2>&1");
    EXPECT_EQ(verbose.find("Lua Error"), std::string::npos) << verbose;
    EXPECT_EQ(verbose.find("Lua: Error"), std::string::npos) << verbose;

    // The order of the -e options fixes the columns: 0 frame number, 1 handling, 2 accepted, 3
    // model, 4 expert messages, 5 command. A field that occurs several times in a frame is joined
    // with '~' into one column, so a frame with two expert messages still gives one row.
    const std::string fields = RunShell(
        tshark +
        " -T fields -E separator='|' -E occurrence=a -E aggregator='~' -e frame.number"
        " -e kelmora.handling -e kelmora.udp.accepted -e kelmora.model -e _ws.expert.message"
        " -e kelmora.cmd 2>&1");
    std::filesystem::remove(path);
    // Unknown fields mean the script did not load: as root, Wireshark runs
    // -X lua_script only while its init.lua sets run_user_scripts_when_superuser.
    EXPECT_EQ(fields.find("aren't valid"), std::string::npos) << "the dissector did not load:\n"
                                                              << fields;
    std::map<size_t, std::vector<std::string>> rows;
    std::stringstream in(fields);
    std::string line;
    while (std::getline(in, line)) {
        // Rows begin with the frame number, so a line that does not start with a digit is no row.
        // The cast is needed because isdigit is undefined for negative char values.
        if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0])))
            continue;  // tshark's own notes on standard error
        auto parts = Split(line, '|');
        rows[std::stoul(parts[0])] = parts;
    }
    // Catches frames that tshark left out, as well as a run that printed no rows at all.
    EXPECT_EQ(rows.size(), bytes.size()) << fields;
    return rows;
}

class Dissector : public ::testing::Test {
  protected:
    // "command -v" prints something only if the program is found, so empty output means it is
    // absent. A skip in SetUp also keeps the test body from running.
    void SetUp() override {
        if (RunShell("command -v tshark").empty())
            GTEST_SKIP() << "tshark is not installed (scripts/setup installs it)";
    }
};

}  // namespace

// Puts all cases into one capture, so tshark starts twice in all instead of twice for each case.
// Each row is then checked against the table first and against the program's own code after that.
TEST_F(Dissector, DamagedFramesDecodeWithExpertInfoAndAgreeWithTheEngine) {
    const std::vector<Case> cases = Cases();
    std::vector<Bytes> bytes;
    std::vector<dl::CaptureInterface> on;
    for (const Case& c : cases) {
        bytes.push_back(c.bytes);
        on.push_back(c.interface);
    }
    auto rows = Dissect(bytes, on);
    // Stops the test if a row is missing: looking up an absent number in the map would add an
    // empty row, and reading its columns would go out of bounds.
    ASSERT_EQ(rows.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::vector<std::string>& r = rows[i + 1];
        // Adds the case's name to any failure below, as the loop would otherwise hide which frame
        // it was.
        SCOPED_TRACE(c.name);
        const std::string& experts = r[4];
        if (*c.expert == '\0') {
            EXPECT_TRUE(experts.empty()) << experts;
        } else {
            // A substring is enough, because the column may hold several messages joined together
            // and the table names just one.
            EXPECT_NE(experts.find(c.expert), std::string::npos) << experts;
        }
        if (c.model != nullptr) {
            EXPECT_EQ(r[3], c.model);
        }

        // An empty handling column means the dissector did not say what the program does with the
        // frame, so there is nothing to compare.
        if (c.interface == dl::CaptureInterface::ScanAdapter && !r[1].empty()) {
            // A received frame: the dissector's reading and the engine's agree.
            EXPECT_EQ(r[1].substr(0, EngineHandling(c.bytes).size()), EngineHandling(c.bytes))
                << "dissector: " << r[1];
            // The record is built only from a frame the classifier takes as a device answer. This
            // checks the model as the device list would show it, so a 16-letter model must be cut
            // at the same place in both.
            if (EngineHandling(c.bytes) == "device answer" && c.model != nullptr) {
                const auto record = dl::BuildAnswerRecord(c.bytes.data(), c.bytes.size(), 0);
                EXPECT_EQ(dl::MakeRowTexts(record, {}).model, r[3]);
            }
        }
        if (c.interface == dl::CaptureInterface::UdpDiscovery && !r[2].empty()) {
            // Skips the 20 bytes of IPv4 header and 8 of UDP header, since the program's functions
            // take the datagram's payload alone.
            const Bytes payload(c.bytes.begin() + 28, c.bytes.end());
            EXPECT_EQ(r[2] == "1", ud::AcceptSpecificReply(payload.data(), payload.size()))
                << "dissector accepted: " << r[2];
            if (c.model != nullptr) {
                const auto record = ud::BuildSpecificRecord(payload.data(), payload.size(), 0);
                // UDP records go through the same row builder but need the specifictype flag.
                EXPECT_EQ(dl::MakeRowTexts(record, {.specifictype = true}).model, r[3]);
            }
        }
    }
}

// Every command and opcode, with good and bad magic, length and signature:
// the dissector's reading of a received frame is the engine's.
TEST_F(Dissector, HandlingAgreesWithTheEngineForEveryCommandAndOpcode) {
    std::vector<Bytes> bytes;
    std::vector<dl::CaptureInterface> on;
    // Known commands, neighbours such as 0, 8 and 9, and the largest value. 28 commands with 2
    // magics and 4 lengths give 224 frames.
    const uint32_t commands[] = {0,   1,   2,   3,   4,    5,    6,   7,         8,   9,
                                 17,  20,  33,  34,  65,   66,   132, 136,       257, 258,
                                 513, 514, 516, 520, 1025, 1026, 999, 0xFFFFFFFF};
    for (uint32_t command : commands)
        for (uint32_t magic : {dl::kMagic, 0x01105449u})
            for (uint32_t length : {0u, 156u, 157u, 0xFFFFFFFFu}) {
                // The payload stays at 156 bytes whatever the length field says, so only the
                // stated length varies. 156 and 157 lie on the two sides of the limit.
                bytes.push_back(Answer(command, 156, magic, length));
                on.push_back(dl::CaptureInterface::ScanAdapter);
            }
    const uint8_t opcodes[] = {0x00, 0x16, 0x20, 0x30, 0x70, 0x90, 0xFF};
    // 7 opcodes, 4 signatures and 4 lengths give 112 datagrams. The signatures differ from the
    // good one by a letter's case, by an extra letter or by being empty. A length of 10 ends just
    // after the opcode at byte 9, and 300 runs past the usual 116.
    for (uint8_t opcode : opcodes)
        for (const char* signature : {"DADIVEut", "DADIVEuT", "DADIVEutX", ""})
            for (size_t length : {116u, 40u, 10u, 300u}) {
                bytes.push_back(Udp(62631, UdpAnswer(length, opcode, signature)));
                on.push_back(dl::CaptureInterface::UdpDiscovery);
            }
    auto rows = Dissect(bytes, on);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const std::vector<std::string>& r = rows[i + 1];
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        if (on[i] == dl::CaptureInterface::ScanAdapter) {
            // Read back from the frame itself, at payload offset 12 where Answer put it, so no
            // separate list of commands has to be kept in step.
            const uint32_t command = dl::ReadBe32(bytes[i].data() + 14 + 12);
            // The commands the PC sends. One added to the table above must be listed here too if
            // it is a request, or it will be compared as if it had been received.
            const bool request = command == 1 || command == 3 || command == 5 || command == 7 ||
                                 command == 17 || command == 20 || command == 33 || command == 65 ||
                                 command == 132 || command == 257 || command == 513 ||
                                 command == 516 || command == 1025;
            if (request)
                continue;  // the program sends these; it never classifies them
            // Unlike the table test, an empty handling column is not skipped here: it fails, as
            // each of these frames needs a reading. Only the opening words are compared, since the
            // dissector's text may go on with details.
            EXPECT_EQ(r[1].substr(0, EngineHandling(bytes[i]).size()), EngineHandling(bytes[i]))
                << "command " << command << ", dissector: " << r[1];
        } else {
            const Bytes payload(bytes[i].begin() + 28, bytes[i].end());
            // Anything but "1", an empty column included, counts as not accepted, and the program
            // must then refuse the payload too.
            EXPECT_EQ(r[2] == "1", ud::AcceptSpecificReply(payload.data(), payload.size()))
                << "dissector accepted: " << r[2];
        }
    }
}
