/*
 * Turns what a refresh shows into journal entries by comparing it with what earlier refreshes left
 * in memory. The trackers append to the caller's vector first and update their memory afterwards,
 * so calls must come in refresh order. Rows are compared one write at a time, while duplicates and
 * rings come as whole lists, in which a missing item counts as gone. IP settings sent wait in a
 * map until a row shows them or their refreshes run out.
 */
#include "core/device_events.h"

#include <algorithm>

namespace kelmora::core {

void DeviceEventTracker::OnRow(RowWrite write, const std::string& mac, const std::string& ip,
                               const std::string& model, const std::string& adapter,
                               std::vector<JournalEntry>* out) {
    // Text details only: this runs for every row of every refresh.
    auto entry = [&](JournalEvent event, const std::string* oldIp = nullptr) {
        JournalEntry e;
        e.event = event;
        e.result = "seen";
        e.device = mac;
        e.adapter = adapter;
        if (oldIp)
            e.textDetails.emplace_back("old_ip", *oldIp);
        e.textDetails.emplace_back("ip", ip);
        e.textDetails.emplace_back("model", model);
        out->push_back(std::move(e));
    };
    // try_emplace leaves a known row untouched, so fresh is true only for a MAC never written
    // before.
    auto [it, fresh] = known_.try_emplace(mac);
    Known& k = it->second;
    switch (write) {
        case RowWrite::kInserted:
        case RowWrite::kRefreshed:
            if (fresh)
                entry(JournalEvent::kDeviceFirstSeen);
            else if (!k.present || k.late)
                entry(JournalEvent::kDeviceBack);
            else if (k.ip != ip)
                entry(JournalEvent::kDeviceAddressChanged, &k.ip);
            // Must follow the entries above, because the old address is read through a pointer
            // into k.
            k = {ip, false, true};
            break;
        case RowWrite::kLate:
            // Repeated late writes give one entry, and a row already lost gives none.
            if (!k.late && k.present)
                entry(JournalEvent::kDeviceLate);
            k.late = true;
            break;
        case RowWrite::kDeleted:
            entry(JournalEvent::kDeviceLost);
            // The row is marked, not erased, so that a return is told as "back" rather than "first
            // seen".
            k.present = false;
            k.late = false;
            break;
    }
}

namespace {

JournalEntry Event(JournalEvent event, const std::string& device, const std::string& adapter,
                   nlohmann::json details) {
    JournalEntry e;
    e.event = event;
    e.result = "seen";
    e.device = device;
    e.adapter = adapter;
    e.details = std::move(details);
    return e;
}

}  // namespace

void DuplicateEventTracker::OnRefresh(const std::vector<HeldAddress>& duplicates,
                                      const std::string& adapter, std::vector<JournalEntry>* out) {
    std::map<std::string, std::vector<std::string>> now;
    for (const HeldAddress& d : duplicates) {
        std::vector<std::string> macs = d.macs;
        // Sorted so that the same holders listed in another order compare equal and are not
        // reported again.
        std::sort(macs.begin(), macs.end());
        now[d.ip] = std::move(macs);
    }
    for (const auto& [ip, macs] : now) {
        auto it = held_.find(ip);
        if (it != held_.end() && it->second == macs)
            continue;
        // Needs at least one MAC per address, as front() of an empty vector is undefined. A third
        // holder joining two gives a new "found" with no "cleared" between.
        out->push_back(Event(JournalEvent::kDuplicateFound, macs.front(), adapter,
                             {{"ip", ip}, {"holders", macs}}));
    }
    for (const auto& [ip, macs] : held_)
        if (!now.count(ip))
            out->push_back(Event(JournalEvent::kDuplicateCleared, macs.front(), adapter,
                                 {{"ip", ip}, {"holders", macs}}));
    held_ = std::move(now);
}

void RingEventTracker::OnRefresh(const std::vector<RingStateSeen>& rings,
                                 const std::string& adapter, std::vector<JournalEntry>* out) {
    std::map<std::string, bool> now;
    for (const RingStateSeen& r : rings) {
        now[r.key] = r.open;
        auto it = open_.find(r.key);
        // A ring not in memory counts as closed: first seen closed it gives no entry, first seen
        // open it gives one.
        const bool wasOpen = it != open_.end() && it->second;
        if (r.open != wasOpen)
            out->push_back(Event(r.open ? JournalEvent::kRingOpen : JournalEvent::kRingClosed,
                                 r.macs.empty() ? std::string() : r.macs.front(), adapter,
                                 {{"ring", r.key}, {"summary", r.summary}, {"members", r.macs}}));
    }
    open_ = std::move(now);
}

void IpSetFollowUp::Expect(const std::string& mac, const SeenAddresses& wanted, uint32_t path,
                           const std::string& adapter) {
    // Replaces the whole wait: the count restarts at 0, and the older setting gets no outcome
    // entry.
    awaited_[mac] = Awaited{wanted, path, adapter, 0, std::nullopt};
}

void IpSetFollowUp::OnRefresh(
    const std::function<std::optional<SeenAddresses>(const std::string& mac)>& row,
    std::vector<JournalEntry>* out) {
    for (auto it = awaited_.begin(); it != awaited_.end();) {
        Awaited& a = it->second;
        ++a.refreshes;
        // A refresh without a row keeps the last settings seen, so "not_seen" means that no
        // refresh of the wait found a row.
        if (std::optional<SeenAddresses> seen = row(it->first))
            a.lastSeen = std::move(seen);
        const bool taken = a.lastSeen && a.lastSeen->ip == a.wanted.ip &&
                           a.lastSeen->mask == a.wanted.mask &&
                           a.lastSeen->gateway == a.wanted.gateway;
        // With a limit of 4, refreshes 1 to 3 keep waiting and the fourth decides; a match decides
        // at once.
        if (!taken && a.refreshes < refreshes_) {
            ++it;
            continue;
        }
        JournalEntry e;
        e.event = JournalEvent::kIpSetOutcome;
        e.result = taken ? "taken" : a.lastSeen ? "not_taken" : "not_seen";
        e.device = it->first;
        e.adapter = a.adapter;
        e.details = {{"path", a.path},
                     {"ip", a.wanted.ip},
                     {"mask", a.wanted.mask},
                     {"gateway", a.wanted.gateway},
                     {"refreshes", a.refreshes}};
        if (a.lastSeen && !taken)
            e.details["seen"] = {{"ip", a.lastSeen->ip},
                                 {"mask", a.lastSeen->mask},
                                 {"gateway", a.lastSeen->gateway}};
        out->push_back(std::move(e));
        it = awaited_.erase(it);
    }
}

}  // namespace kelmora::core
