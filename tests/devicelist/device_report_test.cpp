/*
 * Checks that the report record keeps its layout of 128-byte slots, that slots are written with an
 * ending zero and read within their bounds, and that the two flags choose the target names.
 */
#include "devlink/device_report.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace kelmora::devlink {
namespace {

TEST(DeviceReport, SlotOffsets) {
    EXPECT_EQ(offsetof(DeviceReport, mac), 0u);
    EXPECT_EQ(offsetof(DeviceReport, ip), 128u);
    EXPECT_EQ(offsetof(DeviceReport, model), 256u);
    EXPECT_EQ(offsetof(DeviceReport, version), 384u);
    EXPECT_EQ(offsetof(DeviceReport, empty), 512u);
    EXPECT_EQ(offsetof(DeviceReport, gateway), 640u);
    EXPECT_EQ(offsetof(DeviceReport, mask), 768u);
}

TEST(DeviceReport, SlotsAlwaysEndInAZero) {
    DeviceReport r;
    // Filling with a letter makes each byte the slot writer touches, or fails to clear, visible.
    std::memset(&r, 'q', sizeof r);
    // 300 characters are cut to 127 plus the zero.
    SetReportSlot(r.model, std::string(300, 'm'));
    EXPECT_EQ(r.model[126], 'm');
    EXPECT_EQ(r.model[127], '\0');
    EXPECT_EQ(r.version[0], 'q') << "neighbouring slot untouched";

    // The length is given explicitly so that the zero inside the literal is passed on; the text
    // must end there.
    SetReportSlot(r.ip, std::string_view("1.2\0garbage", 11));
    EXPECT_EQ(ReportSlotText(r.ip), "1.2");
    EXPECT_EQ(r.ip[4], '\0') << "rest of the slot zeroed";

    // A received slot of 128 non-zero bytes is read to the slot's end, no further.
    std::memset(r.mac, 'z', sizeof r.mac);
    EXPECT_EQ(ReportSlotText(r.mac), std::string(128, 'z'));
}

TEST(DeviceReport, DecodeNeedsTheWholeRecord) {
    DeviceReport r;
    ClearReport(&r);
    SetReportSlot(r.mask, "255.255.255.0");
    DeviceReportTexts t;
    ASSERT_TRUE(DecodeDeviceReport(ReportBytes(r), sizeof r, &t));
    EXPECT_EQ(t.mask, "255.255.255.0");
    EXPECT_EQ(t.mac, "");
    // One byte short is refused, not decoded in part.
    EXPECT_FALSE(DecodeDeviceReport(ReportBytes(r), sizeof r - 1, &t));
}

TEST(ReportTargets, ByFlags) {
    using V = std::vector<std::string>;
    EXPECT_EQ(ReportTargets(true, false), (V{"Palisand", "Brolmer Manager"}));
    EXPECT_EQ(ReportTargets(false, true), (V{"Ivenna"}));
    EXPECT_EQ(ReportTargets(true, true), (V{"Ivenna"}));  // started with "g"
    EXPECT_EQ(ReportTargets(false, false), V{});
}

}  // namespace
}  // namespace kelmora::devlink
