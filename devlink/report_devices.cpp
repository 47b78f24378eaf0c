#include "devlink/report_devices.h"

#include <map>
#include <string>

namespace kelmora::devlink {

std::vector<core::ReportDevice> ReportDevicesFrom(
    const std::vector<DeviceTableRow>& rows, const std::vector<core::RolloutDeviceFacts>& facts) {
    std::map<std::string, const core::RolloutDeviceFacts*> byMac;
    for (const auto& f : facts)
        byMac[f.mac] = &f;
    std::vector<core::ReportDevice> out;
    out.reserve(rows.size());
    for (const DeviceTableRow& row : rows) {
        core::ReportDevice d{row.mac,     row.ip,       row.mask, row.gateway, row.model,
                             row.version, row.location, row.ring, row.order,   row.state};
        if (auto it = byMac.find(row.mac); it != byMac.end()) {
            if (!it->second->location.empty())
                d.location = it->second->location;
            if (it->second->InRing()) {
                d.ring = std::to_string(it->second->ringNo);
                d.order = std::to_string(it->second->ringOrder);
            }
        }
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace kelmora::devlink
