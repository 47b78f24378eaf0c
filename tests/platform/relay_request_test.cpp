// The relay's check of a send request, field by field: what it passes is a
// frame of the adapter's own MAC and the discovery EtherType, 14 to 1514
// bytes, exactly as long as the request says.
#include "platform/relay_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kelmora::platform;

namespace {

// The relay tests treat this as the adapter's address, both as the default source of Request() and
// as the address Check() compares with.
const uint8_t kOwn[6] = {0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

// Builds a request around a frame filled with 0xFF. Below 14 bytes no source or EtherType is
// written, but the frame is still wrapped, so 0 and 13 give proper requests with too short a
// frame.
std::string Request(size_t frameLength, uint16_t etherType = 0x8A90, const uint8_t* source = kOwn) {
    std::vector<uint8_t> frame(frameLength, 0xFF);
    if (frameLength >= 14) {
        std::copy(source, source + 6, frame.begin() + 6);
        frame[12] = uint8_t(etherType >> 8);
        frame[13] = uint8_t(etherType);
    }
    return RelayRequestBytes(frame.data(), frame.size());
}

// The result's frame pointer leads into `request`, so the string must outlive the result.
RelayFrameCheck Check(const std::string& request) {
    return CheckRelayRequest(reinterpret_cast<const uint8_t*>(request.data()), request.size(),
                             kOwn);
}

}  // namespace

TEST(RelayRequest, PassesDiscoveryFramesOfTheOwnMacFrom14To1514Bytes) {
    // 14 and 1514 are the limits themselves, which still pass.
    for (size_t length : {size_t(14), size_t(60), size_t(170), size_t(1514)}) {
        const std::string request = Request(length);
        const RelayFrameCheck r = Check(request);
        ASSERT_TRUE(r.ok) << length << ": " << r.reason;
        EXPECT_EQ(r.length, length);
        // The frame is not copied: it starts right after the relay's own header, inside the
        // request.
        EXPECT_EQ(r.frame, reinterpret_cast<const uint8_t*>(request.data()) + kRelayHeaderBytes);
    }
}

TEST(RelayRequest, RefusesEachBadFieldWithItsReason) {
    // Differs from kOwn only in the last byte, 0x5F instead of 0x5E, so a comparison that stopped
    // early would let it pass.
    const uint8_t forged[6] = {0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F};
    std::string wrongTag = Request(60);
    // Turns the tag KRL1 into KRL2 and leaves the rest of the request valid.
    wrongTag[3] = '2';
    std::string longerThanSaid = Request(60);
    // The length stated inside the request remains 60, while 61 bytes now follow the header;
    // removing one byte below gives the opposite case with 59.
    longerThanSaid.push_back('\0');
    std::string shorterThanSaid = Request(60);
    shorterThanSaid.pop_back();
    struct Case {
        const char* what;
        std::string request;
        const char* reason;
    };
    const Case cases[] = {
        {"empty", "", "the request is not a frame to send"},
        {"tag only", "KRL1", "the request is not a frame to send"},
        {"another tag", wrongTag, "the request is not a frame to send"},
        {"bytes after the frame", longerThanSaid, "the frame length does not match the request"},
        {"frame cut short", shorterThanSaid, "the frame length does not match the request"},
        {"no header", Request(13), "the frame is shorter than an Ethernet header"},
        {"no frame", Request(0), "the frame is shorter than an Ethernet header"},
        {"oversized", Request(1515), "the frame is longer than 1514 bytes"},
        {"ARP", Request(60, 0x0806), "only frames of EtherType 0x8a90 are sent"},
        {"VLAN tag", Request(64, 0x8100), "only frames of EtherType 0x8a90 are sent"},
        {"spanning tree (length field)", Request(60, 0x0026),
         "only frames of EtherType 0x8a90 are sent"},
        {"forged source", Request(60, 0x8A90, forged), "the source MAC is not the adapter's own"},
    };
    // Each request is built with one fault, and the exact reason is compared so that a refusal by
    // a different check does not count.
    for (const Case& c : cases) {
        const RelayFrameCheck r = Check(c.request);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.reason, c.reason) << c.what;
    }
}
