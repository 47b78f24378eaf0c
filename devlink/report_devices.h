// The handover report's device table, as the window and veyractl fill it:
// the list's rows, with the location and the ring's number and order from
// the scan's own facts where it has them (a sibling's rows carry neither).
#pragma once

#include "core/commissioning_report.h"
#include "core/rollout_facts.h"
#include "devlink/device_table.h"

#include <vector>

namespace kelmora::devlink {

std::vector<core::ReportDevice> ReportDevicesFrom(
    const std::vector<DeviceTableRow>& rows, const std::vector<core::RolloutDeviceFacts>& facts);

}  // namespace kelmora::devlink
