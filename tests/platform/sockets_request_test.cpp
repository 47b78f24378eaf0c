// The socket helper's request parser: the two forms it accepts and what it
// refuses, byte for byte.
#include "platform/sockets_request.h"

#include <gtest/gtest.h>

#include <string>

namespace kelmora::platform {
namespace {

struct Case {
    const char* text;
    RequestKind kind;
    const char* errorPart;  // part of the refusal; "" when accepted
};

// A refused row names a piece of the message, so it has to fail for its own reason and not for
// another. Port 069 has the value 69 and 0x8a900 begins with the right digits, yet both are
// refused: a field must match in full. The 16-character adapter name is too long because Linux
// leaves room for 15 and a closing zero.
const Case kCases[] = {
    {"capture eth0 0x8a90\n", RequestKind::Capture, ""},
    {"capture veth-a.1 0x8A90\n", RequestKind::Capture, ""},
    {"udp 10.1.2.3 69\n", RequestKind::Udp, ""},
    {"udp 0.0.0.0 69\n", RequestKind::Udp, ""},
    // Another EtherType, another port.
    {"capture eth0 0x0800\n", RequestKind::Invalid, "EtherType"},
    {"capture eth0 0x8a900\n", RequestKind::Invalid, "EtherType"},
    {"udp 10.1.2.3 53\n", RequestKind::Invalid, "port 69"},
    {"udp 10.1.2.3 069\n", RequestKind::Invalid, "port 69"},
    {"udp 224.0.0.1 69\n", RequestKind::Invalid, "unicast"},
    {"udp 255.255.255.255 69\n", RequestKind::Invalid, "unicast"},
    {"udp 10.1.2 69\n", RequestKind::Invalid, "IPv4"},
    // Malformed.
    {"", RequestKind::Invalid, "empty"},
    {"capture eth0 0x8a90", RequestKind::Invalid, "newline"},
    {"capture eth0 0x8a90\n\n", RequestKind::Invalid, "printable"},
    {"capture  eth0 0x8a90\n", RequestKind::Invalid, "three fields"},
    {"capture eth0 0x8a90 extra\n", RequestKind::Invalid, "three fields"},
    {"capture ../eth0 0x8a90\n", RequestKind::Invalid, "adapter name"},
    {"capture -eth0 0x8a90\n", RequestKind::Invalid, "adapter name"},
    {"capture abcdefghijklmnop 0x8a90\n", RequestKind::Invalid, "adapter name"},
    {"capture eth\t0 0x8a90\n", RequestKind::Invalid, "printable"},
    {"raw eth0 0x8a90\n", RequestKind::Invalid, "unknown"},
};

TEST(SocketsRequest, AcceptsOnlyTheTwoForms) {
    for (const Case& c : kCases) {
        const std::string text = c.text;
        const Request r = ParseRequest(text.data(), text.size());
        EXPECT_EQ(r.kind, c.kind) << text;
        EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << text << " -> " << r.error;
    }
}

TEST(SocketsRequest, OverlongAndEmbeddedZeroAreRefused) {
    // These 216 bytes are printable and form three fields, so only their length can be the reason
    // for the refusal.
    const std::string longName = "capture " + std::string(200, 'a') + " 0x8a90\n";
    EXPECT_EQ(ParseRequest(longName.data(), longName.size()).kind, RequestKind::Invalid);
    // The length 21 counts the zero byte in the middle. Without it the string would end after
    // eth0, at 12 characters, and the case would test a missing newline instead.
    const std::string zero("capture eth0\0 0x8a90\n", 21);
    EXPECT_EQ(ParseRequest(zero.data(), zero.size()).kind, RequestKind::Invalid);
}

TEST(SocketsRequest, BuiltRequestsParseBack) {
    const std::string capture = CaptureRequestText("eth1");
    const Request c = ParseRequest(capture.data(), capture.size());
    EXPECT_EQ(c.kind, RequestKind::Capture);
    EXPECT_EQ(c.adapter, "eth1");
    const std::string udp = UdpRequestText("127.0.0.1", 69);
    const Request u = ParseRequest(udp.data(), udp.size());
    ASSERT_EQ(u.kind, RequestKind::Udp);
    // The address is in network byte order: the bytes 7F 00 00 01, read as a little-endian
    // integer, give 0x0100007F.
    EXPECT_EQ(u.address, 0x0100007Fu);
    EXPECT_EQ(u.port, 69);
}

}  // namespace
}  // namespace kelmora::platform
