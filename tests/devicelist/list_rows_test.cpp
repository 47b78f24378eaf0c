// Row texts from DeviceInfo bytes: ring text, ordering columns, port MAC list,
// text fields, the Tarvex filter, and the address cell parse.
#include "devlink/list_rows.h"

#include "device_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kelmora::devlink {
namespace {

using test::DeviceSpec;
using test::MakeRecord;

// Rows hold the raw bytes as they arrive, so the expected texts do not depend on the byte order of
// the host.
struct RingCase {
    uint8_t role[4];   // big-endian at offset 92
    uint8_t portA[4];  // spare, B flag, link, port - 1 (offset 96)
    uint8_t portB[4];  // offset 100
    bool badpacket;
    const char* text;
};

TEST(RingText, RoleLinksAndFlags) {
    // Take role 1 with {0,1,1,2} and {0,0,0,3}: role M, ports 2+1 and 3+1, links On and Off, flags
    // B and NB. The flags appear only with badpacket set. The spare byte 9 changes nothing, and a
    // B flag of 7 counts as B, while a link byte must be exactly 1 for On. Roles other than 1 and
    // 2 give "Disable".
    const RingCase cases[] = {
        {{0, 0, 0, 0}, {0, 1, 1, 2}, {0, 0, 0, 3}, true, "Disable"},
        {{0, 0, 0, 1}, {0, 1, 1, 2}, {0, 0, 0, 3}, true, "M(3,4)(On,Off)(B,NB)"},
        {{0, 0, 0, 1}, {0, 1, 1, 2}, {0, 0, 0, 3}, false, "M(3,4)(On,Off)"},
        {{0, 0, 0, 2}, {9, 0, 0, 0}, {9, 7, 1, 1}, true, "S(1,2)(Off,On)(NB,B)"},
        {{0, 0, 0, 3}, {0, 1, 1, 2}, {0, 0, 0, 3}, true, "Disable"},
        // Little-endian 1 is a large number, not role M.
        {{1, 0, 0, 0}, {0, 1, 1, 2}, {0, 0, 0, 3}, true, "Disable"},
        // Port 255 shows as 256; a link byte other than 0 or 1 is not "On".
        {{0, 0, 0, 2}, {0, 0, 2, 255}, {0, 0, 1, 0}, false, "S(256,1)(Off,On)"},
    };
    for (const RingCase& c : cases) {
        uint8_t info[156] = {};
        std::memcpy(info + 92, c.role, 4);
        std::memcpy(info + 96, c.portA, 4);
        std::memcpy(info + 100, c.portB, 4);
        EXPECT_EQ(RingText(info, c.badpacket), c.text) << c.text;
    }
}

TEST(OrderingColumns, AtLeastTwoDigits) {
    struct Case {
        uint8_t ringPort, ringOrder, ringNo;  // offsets 104, 105, 106
        const char *ring, *order, *port;
    };
    // Ring number and port are shown plus one, the order as it is: {7, 3, 0} gives ring 01, order
    // 03 and port 08. The sums must not wrap in a byte, so 255 gives 256 and not 0. Two digits is
    // a minimum, so three digits are shown whole.
    const Case cases[] = {
        {7, 3, 0, "01", "03", "Port.08"},
        {98, 12, 11, "12", "12", "Port.99"},
        {99, 0, 9, "10", "00", "Port.100"},
        {255, 255, 255, "256", "255", "Port.256"},
    };
    for (const Case& c : cases) {
        uint8_t info[156] = {};
        info[104] = c.ringPort;
        info[105] = c.ringOrder;
        info[106] = c.ringNo;
        const OrderingTexts t = OrderingColumns(info);
        EXPECT_EQ(t.ring, c.ring);
        EXPECT_EQ(t.order, c.order);
        EXPECT_EQ(t.port, c.port);
    }
}

TEST(PortMacList, LabelOrderAndZeroSlots) {
    uint8_t info[156] = {};
    EXPECT_EQ(PortMacList(info), "");

    // Slot at 120 is labelled 4, slot at 126 labelled 3.
    const uint8_t at120[6] = {0x00, 0x1E, 0xAB, 0x00, 0x00, 0x04};
    const uint8_t at126[6] = {0x00, 0x1E, 0xAB, 0x00, 0x00, 0x03};
    const uint8_t at150[6] = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54};
    std::memcpy(info + 120, at120, 6);
    // The text goes by label and not by offset, so the slot at 126 comes before the one at 120.
    // Slots that are all zero are left out, and each entry ends with a space.
    std::memcpy(info + 126, at126, 6);
    std::memcpy(info + 150, at150, 6);
    EXPECT_EQ(PortMacList(info), "3:00-1E-AB-00-00-03 4:00-1E-AB-00-00-04 8:FE-DC-BA-98-76-54 ");

    // Label 1 present; a slot with a single non-zero byte is shown.
    info[108] = 0x02;
    // Just the last of the six bytes is set, so a check of the first byte alone would miss this
    // slot.
    info[114 + 5] = 0x01;
    EXPECT_EQ(PortMacList(info),
              "1:02-00-00-00-00-00 2:00-00-00-00-00-01 3:00-1E-AB-00-00-03 "
              "4:00-1E-AB-00-00-04 8:FE-DC-BA-98-76-54 ");
}

TEST(InfoTexts, StopAtForcedTerminatorsAndKeepHighBytes) {
    uint8_t info[156];
    // With no zero in the input, the texts must still stop one byte before the field ends: 15 of
    // 16 for model and version, 31 of 32 for location.
    std::memset(info, 'x', sizeof info);  // no terminator anywhere
    EXPECT_EQ(ModelText(info), std::string(15, 'x'));
    EXPECT_EQ(VersionText(info), std::string(15, 'x'));
    EXPECT_EQ(LocationText(info), std::string(31, 'x'));

    std::memset(info, 0, sizeof info);
    const char model[] = "\xB0\xE6\xB1\xE2-8G";  // code page 949 bytes
    std::memcpy(info + 16, model, sizeof model - 1);
    // The literal is split because a hex escape takes every hex digit that follows; joined, \xFF
    // would swallow the 3.
    const char location[] =
        "Hall\xA0\xFF"
        "3";
    // The literal's own ending zero is not copied; the cleared field already supplies one.
    std::memcpy(info + 60, location, sizeof location - 1);
    EXPECT_EQ(ModelText(info), "\xB0\xE6\xB1\xE2-8G");
    EXPECT_EQ(LocationText(info),
              "Hall\xA0\xFF"
              "3");

    info[16 + 2] = 0;  // embedded terminator ends the text
    EXPECT_EQ(ModelText(info), "\xB0\xE6");
}

TEST(IsListed, TarvexFilterAppliesOnlyToUdpDevicesWithSettingOff) {
    struct Case {
        int32_t deviceType;
        const char* model;
        bool specifictype;
        bool listed;
    };
    // Type 0 is listed whatever its model. Type 1 needs either the setting or "Tarvex" in its
    // model, in this case but at any position, so "MyTarvex" passes and "TARVEX-200" does not.
    const Case cases[] = {
        {0, "KS-8G", false, true},    {1, "KS-8G", false, false},
        {1, "KS-8G", true, true},     {1, "Tarvex-200", false, true},
        {1, "MyTarvex", false, true}, {1, "TARVEX-200", false, false},
        {1, "tarvex", false, false},  {0, "", false, true},
    };
    for (const Case& c : cases) {
        DeviceSpec d;
        d.deviceType = c.deviceType;
        d.model = c.model;
        EXPECT_EQ(IsListed(MakeRecord(d), c.specifictype), c.listed)
            << c.deviceType << " " << c.model << " " << c.specifictype;
    }
    // "Tarvex" placed after byte 31 is cut off by the model terminator.
    DeviceSpec d;
    d.deviceType = 1;
    d.model = "0123456789Tarvex";  // 16 bytes: the x lands on byte 31
    // The record holds all 16 bytes, but the reader sees "0123456789Tarve", which does not match.
    EXPECT_FALSE(IsListed(MakeRecord(d), false));
}

TEST(ParseDottedOctets, FourNumbersLowByteEach) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t value;
    };
    // The first number becomes the highest byte, and each keeps only its low 8 bits: 300 is 0x12C
    // and gives 0x2C, -1 gives 0xFF. Leading spaces and signs are accepted, and so is text after
    // the fourth number, but a missing number fails the whole parse.
    const Case cases[] = {
        {"255.255.255.0", true, 0xFFFFFF00},
        {"192.168.0.100", true, 0xC0A80064},
        {" 10. 0.+0.-1", true, 0x0A0000FF},
        {"300.1.2.3", true, 0x2C010203},
        {"1.2.3.4junk", true, 0x01020304},
        {"", false, 0},
        {"1.2.3", false, 0},
        {"1..2.3", false, 0},
        {"a.b.c.d", false, 0},
        {"1.2.3.", false, 0},
        {"99999999999999999999.1.2.3", true, 0},  // wraps, value not checked
    };
    for (const Case& c : cases) {
        // A start value that no case expects shows whether a failed parse wrote to the output.
        uint32_t v = 0xDEADBEEF;
        EXPECT_EQ(ParseDottedOctets(c.text, &v), c.ok) << c.text;
        // The length test leaves out the row with the 20-digit number, where only success is
        // checked.
        if (c.ok && std::string(c.text).size() < 20) {
            EXPECT_EQ(v, c.value) << c.text;
        }
        if (!c.ok) {
            EXPECT_EQ(v, 0xDEADBEEFu) << "value untouched on failure: " << c.text;
        }
    }
}

}  // namespace
}  // namespace kelmora::devlink
