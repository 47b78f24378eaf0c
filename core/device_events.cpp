#include "core/device_events.h"

namespace kelmora::core {

void DeviceEventTracker::OnRow(RowWrite write, const std::string& mac, const std::string& ip,
                               const std::string& model, const std::string& adapter,
                               std::vector<JournalEntry>* out) {
    auto entry = [&](JournalEvent event, nlohmann::json details) {
        JournalEntry e;
        e.event = event;
        e.result = "seen";
        e.device = mac;
        e.adapter = adapter;
        details["ip"] = ip;
        details["model"] = model;
        e.details = std::move(details);
        out->push_back(std::move(e));
    };
    auto [it, fresh] = known_.try_emplace(mac);
    Known& k = it->second;
    switch (write) {
        case RowWrite::kInserted:
        case RowWrite::kRefreshed:
            if (fresh)
                entry(JournalEvent::kDeviceFirstSeen, nlohmann::json::object());
            else if (!k.present || k.late)
                entry(JournalEvent::kDeviceBack, nlohmann::json::object());
            else if (k.ip != ip)
                entry(JournalEvent::kDeviceAddressChanged, {{"old_ip", k.ip}});
            k = {ip, false, true};
            break;
        case RowWrite::kLate:
            if (!k.late && k.present)
                entry(JournalEvent::kDeviceLate, nlohmann::json::object());
            k.late = true;
            break;
        case RowWrite::kDeleted:
            entry(JournalEvent::kDeviceLost, nlohmann::json::object());
            k.present = false;
            k.late = false;
            break;
    }
}

}  // namespace kelmora::core
