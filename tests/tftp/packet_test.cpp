/*
 * Checks the steps between a request datagram and its first answer, without sockets: splitting the
 * datagram into name, mode and options, settling the options and building the OACK, encoding ERROR
 * and ACK packets, and turning the requested name into a path on disk. Most tests walk a table
 * whose rows give an input and the exact bytes, text or numbers expected. Failures come back as an
 * optional error with a code and a text, so each result is tested for an error before its other
 * fields count.
 */
#include "tftp/tftp_packet.h"

#include <gtest/gtest.h>

#include "test_util.h"
#include "tftp/request_path.h"

namespace kelmora::tftp {
namespace {

using namespace test;

// Options stay a flat list of strings, not pairs, so the lone "x" at the end is kept. The table
// probes the limits from both sides: a name of 255 characters passes and 256 fails, while a mode
// of 26 is already too long. An empty expected text means the request is accepted.
TEST(TftpPacket, ParseRequest) {
    ParseResult ok = ParseRequest(Request(kRrq, {"fw.bin", "octet", "blksize", "1428", "x"}));
    ASSERT_FALSE(ok.error);
    EXPECT_EQ(ok.request.opcode, kRrq);
    EXPECT_EQ(ok.request.name, "fw.bin");
    EXPECT_EQ(ok.request.mode, "octet");
    EXPECT_EQ(ok.request.options, (std::vector<std::string>{"blksize", "1428", "x"}));

    const std::string kName = "Malformed Request, Invalid/Missing Filename";
    const std::string kMode = "Malformed Request, Invalid/Missing Mode";
    struct Case {
        std::string datagram;
        std::string error;
    } cases[] = {
        {test::U16(kRrq), kName},
        {test::U16(kRrq) + "a", kName},  // the last byte always counts as a terminator
        {Request(kRrq, {"", "octet"}), kName},
        {Request(kRrq, {std::string(256, 'n'), "octet"}), kName},
        {Request(kRrq, {std::string(255, 'n'), "octet"}), ""},
        {Request(kWrq, {"f"}), kMode},
        {test::U16(kWrq) + "f" + std::string(1, '\0') + "octet", ""},  // unterminated mode
        {Request(kWrq, {"f", std::string(26, 'm')}), kMode},
        {Request(kWrq, {"f", ""}), kMode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.datagram);
        ParseResult r = ParseRequest(c.datagram);
        EXPECT_EQ(r.error ? r.error->text : "", c.error);
        if (r.error) {
            EXPECT_EQ(r.error->code, 4);
        }
    }
}

TEST(TftpPacket, NegotiateOptions) {
    struct Case {
        uint16_t op;
        std::initializer_list<std::string> options;
        std::string oack;
        uint16_t blockSize, timeout;
        uint16_t windowSize = 1;
        uint16_t maxWindow = 0;  // the setting; 0 leaves "windowsize" unanswered
    } cases[] = {
        {kRrq, {}, "", 512, 3},
        {kRrq,
         {"blksize", "1428", "tsize", "0"},
         Strings({"blksize", "1428", "tsize", "1000"}),
         1428,
         3},
        {kRrq, {"BlkSize", "8"}, Strings({"BlkSize", "512"}), 512, 3},
        {kRrq, {"blksize", "99999"}, Strings({"blksize", "65464"}), 65464, 3},
        {kRrq, {"timeout", "0"}, Strings({"timeout", "1"}), 512, 1},
        {kRrq, {"timeout", "900"}, Strings({"timeout", "255"}), 512, 255},
        {kWrq, {"tsize", "123456"}, Strings({"tsize", "0"}), 512, 3},
        // An unknown string is skipped by itself, so its value is then read as a name.
        {kRrq, {"multicast", "blksize", "1024"}, Strings({"blksize", "1024"}), 1024, 3},
        {kRrq, {"windowsize", "4"}, "", 512, 3},
        // The window: granted, capped by the setting, refused when asked for
        // as 0 or switched off, and smaller for blocks that would not fit
        // into kMaxWindowBytes, whichever order blksize comes in.
        {kRrq, {"windowsize", "16"}, Strings({"windowsize", "16"}), 512, 3, 16, 64},
        {kWrq, {"WindowSize", "16"}, Strings({"WindowSize", "16"}), 512, 3, 16, 64},
        {kRrq, {"windowsize", "1000"}, Strings({"windowsize", "64"}), 512, 3, 64, 64},
        {kRrq, {"windowsize", "0", "tsize", "0"}, Strings({"tsize", "1000"}), 512, 3, 1, 64},
        {kRrq, {"windowsize", "16"}, "", 512, 3, 1, 0},
        {kRrq,
         {"blksize", "1428", "tsize", "0", "windowsize", "64"},
         Strings({"blksize", "1428", "tsize", "1000", "windowsize", "64"}),
         1428,
         3,
         64,
         64},
        {kRrq,
         {"windowsize", "64", "blksize", "65464"},
         Strings({"windowsize", "4", "blksize", "65464"}),
         65464,
         3,
         4,
         64},
        {kWrq,
         {"blksize", "8192", "tsize", "9", "windowsize", "200"},
         Strings({"blksize", "8192", "tsize", "0", "windowsize", "32"}),
         8192,
         3,
         32,
         200},
    };
    for (const auto& c : cases) {
        ParsedRequest req{c.op, "f", "octet", c.options};
        // The fixed arguments are the largest block, the default timeout, the file size reported
        // for "tsize" on a read, and the largest timeout. The window is also limited by bytes: 32
        // blocks of 8192 (262144 bytes) are granted where 200 were asked for, and 4 blocks of
        // 65464 where 64 were.
        Negotiation n = NegotiateOptions(req, 65464, 3, 1000, 255, c.maxWindow);
        ASSERT_FALSE(n.error);
        // An OACK is absent only when the request had no options. If it had some but none was
        // granted, as with "windowsize" switched off, the reply is still the bare two-byte opcode.
        std::string expected =
            c.oack.empty() && c.options.size() == 0 ? "" : test::U16(kOack) + c.oack;
        EXPECT_EQ(n.oack, expected);
        EXPECT_EQ(n.blockSize, c.blockSize);
        EXPECT_EQ(n.timeout, c.timeout);
        EXPECT_EQ(n.windowSize, c.windowSize);
    }
    // Without a file size a read's "tsize" cannot be answered, so negotiation itself fails.
    Negotiation failed =
        NegotiateOptions(ParsedRequest{kRrq, "f", "octet", {"tsize", "0"}}, 65464, 3, std::nullopt);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->text, "Invalid Path or No Access");
}

TEST(TftpPacket, RepeatedOptionsNeverOverflowTheReply) {
    // "blksize\08\0" echoes as "blksize\0512\0": a request that repeats it
    // up to the datagram limit would give a longer OACK than 516 bytes.
    ParsedRequest req{kRrq, "f", "octet", {}};
    // Each pair takes 10 bytes in the request, "blksize" and "8" with their terminators, which
    // makes 5 per string in the list.
    while (Request(kRrq, {"f", "octet"}).size() + req.options.size() * 5 < kPacketLimit) {
        req.options.push_back("blksize");
        req.options.push_back("8");
    }
    Negotiation n = NegotiateOptions(req, 65464, 3, 10);
    EXPECT_LE(n.oack.size(), kPacketLimit);
    // An echoed pair takes 12 bytes, so a reply within 12 of the limit shows that pairs were added
    // until the next would not fit: 2 + 42 * 12 = 506, and one more would make 518.
    EXPECT_GT(n.oack.size(), kPacketLimit - 12);
    EXPECT_EQ(n.blockSize, 512);
}

TEST(TftpPacket, ErrorAndAck) {
    // The length is passed explicitly because the packet starts with a zero byte, where a plain C
    // string would end.
    EXPECT_EQ(ErrorPacket(1, "File not found or No Access"),
              std::string("\0\5\0\1File not found or No Access\0", 32));
    EXPECT_EQ(ErrorPacket(0, std::string(600, 'x')).size(), kPacketLimit);
    EXPECT_EQ(AckPacket(0x1234), std::string("\0\4\x12\x34", 4));
}

// With no alias on the home, the name is appended to the firmware directory, or to the home's
// target when that is empty. Backslashes become slashes and a single leading slash is dropped.
// Only a whole ".." component is refused, so "..x/y.." passes.
TEST(RequestPath, BareMode) {
    TftpConfig c;
    c.homes[0].target = "/opt/prog/";
    struct Case {
        const char* name;
        const char* firmwareDir;
        const char* path;   // or the error text
        uint16_t code = 0;  // 0: success
    } cases[] = {
        {"fw.bin", "/srv/fw/", "/srv/fw/fw.bin"},
        {"/fw.bin", "/srv/fw/", "/srv/fw/fw.bin"},
        {"\\sub\\fw.bin", "/srv/fw/", "/srv/fw/sub/fw.bin"},
        {"fw.bin", "/srv/fw", "/srv/fw/fw.bin"},
        {"fw.bin", "C:\\fw\\", "C:/fw/fw.bin"},
        {"fw.bin", "", "/opt/prog/fw.bin"},
        {"fw/../x.bin", "/srv/fw/", "Access violation", 2},
        {"..\\x.bin", "/srv/fw/", "Access violation", 2},
        {"sub/..", "/srv/fw/", "Access violation", 2},
        {"..", "/srv/fw/", "Access violation", 2},
        {"C:/boot.ini", "/srv/fw/", "Access violation", 2},
        {"//host/share/f", "/srv/fw/", "Access violation", 2},
        {"\\\\host\\share\\f", "/srv/fw/", "Access violation", 2},
        {"/../etc/passwd", "/srv/fw/", "Access violation", 2},
        {"..x/y..", "/srv/fw/", "/srv/fw/..x/y.."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        PathResult r = ResolveRequestPath(c, k.name, k.firmwareDir);
        if (k.code == 0) {
            ASSERT_FALSE(r.error) << r.error->text;
            EXPECT_EQ(r.path, k.path);
        } else {
            ASSERT_TRUE(r.error);
            EXPECT_EQ(r.error->code, k.code);
            EXPECT_EQ(r.error->text, k.path);
        }
    }
    // Directory and name together must stay under 256 characters.
    std::string dir = "/" + std::string(253, 'a') + "/";
    // The directory has 255 characters. Without its first one, the path comes to 254 + 1 = 255 and
    // passes; the full directory gives 256 and is refused.
    EXPECT_EQ(ResolveRequestPath(c, "f", dir.substr(1)).path, dir.substr(1) + "f");
    PathResult tooLong = ResolveRequestPath(c, "f", dir);
    ASSERT_TRUE(tooLong.error);
    EXPECT_EQ(tooLong.error->code, 4);
    EXPECT_EQ(tooLong.error->text, "Filename too large");
}

// Once homes have aliases, the first component of the name selects one regardless of case and the
// rest is appended to its target. A name without a slash therefore has no alias, even when it
// begins like one, as "fw.bin" does.
TEST(RequestPath, AliasMode) {
    TftpConfig c;
    c.homes[0] = {"fw", "/srv/fw/"};
    c.homes[1] = {"img", "/srv/images/"};
    struct Case {
        const char* name;
        const char* result;
        uint16_t code = 0;
    } cases[] = {
        {"FW\\x.bin", "/srv/fw/x.bin"},
        {"/img/a/b.bin", "/srv/images/a/b.bin"},
        {"fw.bin", "Missing directory/alias", 2},
        {"other/x.bin", "No such directory/alias other", 2},
        {"fw/../img/x", "Access violation", 2},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The firmware directory must have no effect here: no expected path contains it.
        PathResult r = ResolveRequestPath(c, k.name, "/ignored/");
        if (k.code == 0) {
            ASSERT_FALSE(r.error) << r.error->text;
            EXPECT_EQ(r.path, k.result);
        } else {
            ASSERT_TRUE(r.error);
            EXPECT_EQ(r.error->code, k.code);
            EXPECT_EQ(r.error->text, k.result);
        }
    }
}

}  // namespace
}  // namespace kelmora::tftp
