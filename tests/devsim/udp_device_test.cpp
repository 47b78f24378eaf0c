// The simulator's specific-type devices without a network: their fleet keys,
// and who answers or takes which UDP request.
#include "udp_device.h"
#include "fleet_file.h"

#include "udpdisc/specific_datagrams.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kelmora::devsim {
namespace {

namespace ud = kelmora::udpdisc;

// Checks the UDP side of the simulator by calling its functions directly, with no socket and no
// clock. Fleet text is parsed into devices, a Fleet is built from them, and HandleUdpDatagram gets
// raw request bytes together with the time to assume. Its result tells which devices were
// addressed, silent, changed or refused, and holds the answers. Set requests alter the Fleet
// itself, so their effect is read back from it afterwards.
TEST(UdpFleetKeys, ValuesAndMistakes) {
    struct Case {
        const char* line;
        bool ok;
    } cases[] = {
        {"type = udp", true},
        {"type = link", true},
        {"type = tcp", false},
        {"credential = s3cret", true},
        {"credential = 0123456789012345678901234567890", true},    // 31
        {"credential = 01234567890123456789012345678901", false},  // 32
        {"udp_malformed = short:22", true},
        {"udp_malformed = short:116", false},
        {"udp_malformed = opcode-70-bad-signature", true},
        {"udp_malformed = bad-magic", false},  // a link-layer mode
    };
    for (const Case& c : cases) {
        std::vector<SimDevice> devices;
        std::string error;
        const std::string text = std::string("[device]\nmac = 02:00:00:00:00:01\n") + c.line + "\n";
        EXPECT_EQ(ParseFleetText(text, &devices, &error), c.ok) << c.line << ": " << error;
        if (!c.ok) {
            EXPECT_NE(error.find("line 3"), std::string::npos) << error;
        }
    }
}

// Three devices with distinct roles: index 0 is a plain UDP device, index 1 a UDP device that
// falls silent after 10, and index 2 has no type key and counts as link-layer.
class UdpFleet : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(
            ParseFleetText("[device]\nmac = 02:00:00:00:00:01\ntype = udp\n"
                           "[device]\nmac = 02:00:00:00:00:02\ntype = udp\n"
                           "silent_after = 10\n"
                           "[device]\nmac = 02:00:00:00:00:03\n",
                           &devices_, &error))
            << error;
    }
    std::vector<uint8_t> SetRequest(uint8_t last, const char* credential) {
        ud::SpecificSetParams p{};
        const uint8_t mac[6] = {2, 0, 0, 0, 0, last};
        std::memcpy(p.mac, mac, 6);
        // 0xFF stands for the broadcast address, not for a device whose last byte is FF.
        if (last == 0xFF)
            std::memset(p.mac, 0xFF, 6);
        p.ip = 0x0A000001;
        const auto r = ud::BuildSpecificSetRequest(p, credential);
        return {r.begin(), r.end()};
    }
    std::vector<SimDevice> devices_;
};

TEST_F(UdpFleet, ProbesReachOnlyUdpDevicesThatAreNotSilent) {
    Fleet fleet(devices_, 0, 0);
    ud::SpecificRequest probe{};
    ud::WriteProbeHeader(probe.data());
    auto r = HandleUdpDatagram(fleet, probe.data(), probe.size(), 1.0);
    EXPECT_EQ(r.addressed, 2u);  // the link-layer device is not one of them
    EXPECT_EQ(r.answers.size(), 2u);
    // Time 11 is past the second device's silent_after of 10, so one of the two UDP devices no
    // longer answers.
    r = HandleUdpDatagram(fleet, probe.data(), probe.size(), 11.0);
    EXPECT_EQ(r.silent, 1u);
    EXPECT_EQ(r.answers.size(), 1u);
    // Our own kind of datagram with another opcode is no request.
    auto other = probe;
    // Byte 9 is where the opcode sits; the rest of the header stays valid.
    other[9] = 0x17;
    EXPECT_EQ(HandleUdpDatagram(fleet, other.data(), other.size(), 1.0).addressed, 0u);
}

TEST_F(UdpFleet, SetRequestsNeedTheDeviceMacAndCredential) {
    Fleet fleet(devices_, 0, 0);
    struct Case {
        uint8_t last;
        const char* credential;
        double now;
        size_t changed, refused;
    } cases[] = {
        {1, "tarsk", 1, 1, 0},    {1, "tarsK", 1, 0, 1},
        {2, "tarsk", 11, 0, 0},    // silent: ignores it
        {3, "tarsk", 1, 0, 0},     // link-layer device
        {0xFF, "tarsk", 1, 0, 0},  // FF-FF-FF-FF-FF-FF: a set request names one device
    };
    // The cases share one Fleet, so a change made by an early case is still there for the checks
    // after the loop. Refused is reported just for a device that was reached with a wrong
    // credential, and a difference in letter case is enough; silent, link-layer and broadcast
    // targets give neither a change nor a refusal.
    for (const Case& c : cases) {
        const auto req = SetRequest(c.last, c.credential);
        const auto r = HandleUdpDatagram(fleet, req.data(), req.size(), c.now);
        EXPECT_EQ(r.changed.size(), c.changed) << int(c.last) << c.credential;
        EXPECT_EQ(r.refused.size(), c.refused) << int(c.last) << c.credential;
        EXPECT_TRUE(r.answers.empty());
    }
    EXPECT_EQ(FormatIpv4(fleet.Device(0).ip), "10.0.0.1");
    EXPECT_EQ(FormatIpv4(fleet.Device(1).ip), "0.0.0.0");
}

}  // namespace
}  // namespace kelmora::devsim
