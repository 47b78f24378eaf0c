// Groups the device reports a sibling receives into refresh cycles.
//
// Each refresh of veyra's list walks its device map in MAC text order and
// sends one report per device, 106 for a row written, 107 for a row deleted,
// back to back; the next refresh follows one packet interval (3 s by default)
// later. A refresh with no device sends nothing. So within a refresh the MACs
// rise, and a report whose MAC is not above the one before starts the next
// refresh: that report closes the refresh before it. The reports before the
// first such boundary may be the tail of a refresh that began before
// listening, so they are dropped. A refresh is known complete only when the
// next one starts, which takes one interval more but never depends on timing.
#pragma once

#include "devlink/device_report.h"
#include "devlink/device_table.h"

#include <string>
#include <vector>

namespace kelmora::veyractl {

class RefreshCycles {
  public:
    // One report: code 106 (lost false) or 107 (lost true).
    void OnReport(const devlink::DeviceReportTexts& report, bool lost);
    // Drops the refresh in progress: refreshes count again from the next
    // boundary on (after a send, so that only refreshes begun after it count).
    void Restart();
    // The refreshes completed since the last call, oldest first; each holds
    // the rows of its 106 reports, in report order.
    std::vector<std::vector<devlink::DeviceTableRow>> TakeCompleted();

  private:
    bool counting_ = false;  // a boundary has been seen since the start or Restart
    std::string lastMac_;
    std::vector<devlink::DeviceTableRow> current_;
    std::vector<std::vector<devlink::DeviceTableRow>> completed_;
};

}  // namespace kelmora::veyractl
