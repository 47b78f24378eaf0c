#include "tools/veyractl/refresh_cycles.h"

namespace kelmora::veyractl {

void RefreshCycles::OnReport(const devlink::DeviceReportTexts& report, bool lost) {
    // MAC texts are upper-case hexadecimal with hyphens, so text order is
    // the map's order.
    if (!lastMac_.empty() && report.mac <= lastMac_) {
        if (counting_)
            completed_.push_back(std::move(current_));
        counting_ = true;
        current_.clear();
    }
    lastMac_ = report.mac;
    if (!lost)
        current_.push_back(devlink::TableRowFromReport(report));
}

void RefreshCycles::Restart() {
    counting_ = false;
    current_.clear();
}

std::vector<std::vector<devlink::DeviceTableRow>> RefreshCycles::TakeCompleted() {
    std::vector<std::vector<devlink::DeviceTableRow>> out;
    out.swap(completed_);
    return out;
}

}  // namespace kelmora::veyractl
