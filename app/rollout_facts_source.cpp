/*
 * Collects device records, TFTP transfers and the link state as rollout facts, and cuts the
 * encoded reply to a size limit. Device records are copied out of the shared map under the scan
 * lock and filtered after it is released. Steady-clock times pass through SecondsOf, which puts
 * them on one scale. The scan-soon turn, the auto-stop hold and the last query time share one
 * process-wide state.
 */
#include "app/rollout_facts_source.h"

#include "devlink/device_map.h"
#include "devlink/device_protocol.h"
#include "devlink/list_rows.h"
#include "devlink/scan_engine.h"
#include "devlink/scan_lock.h"
#include "tftp/ini_section.h"
#include "tftp/tftp_service.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <limits>
#include <mutex>
#include <set>

namespace kelmora::app {
namespace {

double SecondsOf(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

core::RolloutDeviceFacts FactsOf(const std::string& mac, const devlink::SharedMeomory_t& r,
                                 double heardSec) {
    using namespace devlink;
    const uint8_t* info = r.info;
    const uint8_t* a = info + kOffRingPortA;  // spare, B flag, link, port - 1
    const uint8_t* b = info + kOffRingPortB;
    core::RolloutDeviceFacts f;
    f.mac = mac;
    f.ip = AddressText(info + kOffIpAddr);
    f.model = ModelText(info);
    f.version = VersionText(info);
    f.location = LocationText(info);
    f.ringRole = ReadBe32(info + kOffRingRole);
    f.ringNo = info[kOffRingNo] + 1;
    f.ringOrder = info[kOffRingOrder];
    // Only the value 1 counts as link up, while any nonzero blocking flag counts as set.
    f.portALink = a[2] == 1;
    f.portBLink = b[2] == 1;
    f.portABlocking = a[1] != 0;
    f.portBBlocking = b[1] != 0;
    f.heardSec = heardSec;
    return f;
}

struct FollowState {
    std::mutex mutex;  // the scan-soon turn: a read and a write together
    // Minus infinity lets the first turn succeed at any nowSec, since the difference is then
    // infinite.
    double lastScanSoon = -std::numeric_limits<double>::infinity();
    std::atomic<double> lastQuery = -1;
    std::atomic<bool> held = false;
};

FollowState& Follow() {
    static FollowState state;
    return state;
}

}  // namespace

std::vector<core::RolloutDeviceFacts> CurrentDeviceFacts(const std::vector<std::string>& macs) {
    std::vector<core::RolloutDeviceFacts> all;
    {
        // The window's OnDestroy destroys the map under this same lock, so the pointer stays valid
        // while the records are copied.
        std::lock_guard lock(devlink::g_csScan);
        devlink::DeviceMap* map = devlink::g_pDeviceMap;
        if (map == nullptr)
            return {};
        devlink::DeviceSnapshot snapshot;
        // Read together with the steady now below, so that a calendar age can be moved onto the
        // steady scale: last seen 3 seconds ago at a steady now of 5000.0 gives 4997.0.
        const int64_t calendarNow = std::time(nullptr);
        map->Snapshot(&snapshot, calendarNow);
        const devlink::DeviceMap::HeardTimes heard = map->Heard();
        const double now = core::SteadySeconds();
        for (const auto& [key, record] : snapshot) {
            if (record.deviceType != devlink::kDeviceTypeLink)
                continue;
            auto it = heard.find(key);
            // Every stored record has its time; whole seconds are the fallback.
            const double heardSec = it != heard.end()
                                        ? SecondsOf(it->second)
                                        : now - static_cast<double>(calendarNow - record.lastSeen);
            all.push_back(FactsOf(key, record, heardSec));
        }
    }
    if (macs.empty())
        return all;
    // If none of the texts parses, wanted stays empty and so does the result; only an empty macs
    // asks for every device.
    std::set<std::string> wanted;
    // "02:4b:4d:00:00:01" and "02-4B-4D-00-00-01" name the same device.
    for (const std::string& m : macs)
        if (auto mac = devlink::ParseMacText(m))
            wanted.insert(devlink::MacText(mac->data()));
    // Rings need a pass of their own because a ring member can come before the wanted device in
    // the list. InRing is checked in both passes, so the ring number of a device outside a ring
    // pulls in nobody.
    std::set<int> rings;
    for (const auto& f : all)
        if (wanted.count(f.mac) && f.InRing())
            rings.insert(f.ringNo);
    std::vector<core::RolloutDeviceFacts> out;
    for (auto& f : all)
        if (wanted.count(f.mac) || (f.InRing() && rings.count(f.ringNo)))
            out.push_back(std::move(f));
    return out;
}

core::RolloutLink CurrentRolloutLink() {
    const devlink::ScanLinkState link = devlink::CurrentScanLink();
    if (!link.down)
        return {};
    return {true, SecondsOf(link.since)};
}

std::vector<core::RolloutTransfer> TransfersSince(uint64_t since, uint64_t* nextSeq) {
    uint64_t next = since;
    std::vector<core::RolloutTransfer> out;
    for (tftp::TransferRecord& r : tftp::BuiltInTransferJournal()->Since(since, &next)) {
        // Uploads are no device fetching its job's file.
        if (r.write)
            continue;
        core::RolloutTransfer t;
        t.seq = r.seq;
        t.client = tftp::FormatIPv4(r.client);
        t.file = std::move(r.file);
        t.ended = r.ended;
        t.complete = r.complete;
        t.bytes = r.bytes;
        t.total = r.total;
        t.blocks = r.blocks;
        t.blockCount = r.blockCount;
        t.reason = std::move(r.reason);
        t.atSec = SecondsOf(r.at);
        out.push_back(std::move(t));
    }
    if (nextSeq)
        *nextSeq = next;
    return out;
}

bool TakeScanSoonTurn(double nowSec) {
    FollowState& s = Follow();
    std::lock_guard lock(s.mutex);
    // A refused call leaves lastScanSoon alone, so frequent callers cannot keep pushing the turn
    // away: after a turn at 10.0, 10.3 is refused and 10.5 granted.
    if (nowSec - s.lastScanSoon < kScanSoonSpacingSec)
        return false;
    s.lastScanSoon = nowSec;
    return true;
}

// A plain flag, not a count: one call with false ends the hold, however many calls set it.
void HoldAutoStop(bool hold) {
    Follow().held = hold;
}

bool AutoStopHeld() {
    return Follow().held;
}

void NoteFactsQuery(double nowSec) {
    Follow().lastQuery = nowSec;
}

double LastFactsQuerySec() {
    return Follow().lastQuery;
}

std::string EncodeFactsWithin(core::RolloutFacts facts, uint64_t since, size_t maxBytes) {
    std::string json = core::EncodeFacts(facts);
    // Fewer records, in proportion to the excess and a little more, until it fits.
    auto shrink = [&](size_t have) {
        // With 100 records in 2000 bytes and a limit of 1000, 100 * 0.5 * 0.95 gives 47. The cap
        // of have - 1 drops at least one record per round, so the loops end.
        const double share = static_cast<double>(maxBytes) / static_cast<double>(json.size());
        return std::min(have - 1, static_cast<size_t>(static_cast<double>(have) * share * 0.95));
    };
    const std::vector<core::RolloutTransfer> transfers = std::move(facts.transfers);
    size_t keep = transfers.size();
    facts.transfers.assign(transfers.begin(), transfers.end());
    while (json.size() > maxBytes && keep > 0) {
        keep = shrink(keep);
        facts.transfers.assign(transfers.begin(), transfers.begin() + static_cast<long>(keep));
        // With since 4 and transfers 5 to 8, keeping two sets nextSeq to 6, so 7 and 8 are left
        // for the next query.
        facts.nextSeq = keep > 0 ? transfers[keep - 1].seq : since;
        json = core::EncodeFacts(facts);
    }
    while (json.size() > maxBytes && !facts.devices.empty()) {
        facts.devices.resize(shrink(facts.devices.size()));
        json = core::EncodeFacts(facts);
    }
    return json;
}

}  // namespace kelmora::app
