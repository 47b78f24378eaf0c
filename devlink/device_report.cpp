/*
 * Fills the fixed text slots of a device report and names the windows it goes to.
 */
#include "devlink/device_report.h"

#include <algorithm>
#include <cstring>

namespace kelmora::devlink {

void ClearReport(DeviceReport* report) {
    std::memset(report, 0, sizeof(*report));
}

void SetReportSlot(char (&slot)[kReportSlotSize], std::string_view text) {
    std::memset(slot, 0, sizeof(slot));
    // Cutting here keeps bytes behind an embedded zero out of the slot.
    const size_t zero = text.find('\0');
    if (zero != std::string_view::npos)
        text = text.substr(0, zero);
    std::memcpy(slot, text.data(), std::min(text.size(), kReportSlotSize - 1));
}

std::vector<std::string> ReportTargets(bool reportPalisand, bool reportIvenna) {
    // Tested first, so with both flags set only the Ivenna title is returned.
    if (reportIvenna)
        return {kIvennaTitle};
    if (reportPalisand)
        return {kPalisandTitle, kBrolmerTitle};
    return {};
}

}  // namespace kelmora::devlink
