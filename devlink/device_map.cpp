#include "devlink/device_map.h"

#include <algorithm>
#include <climits>
#include <ctime>
#include <mutex>

namespace kelmora::devlink {

DeviceMap* g_pDeviceMap = nullptr;

void DeviceMap::StoreAnswer(const uint8_t* frame, size_t length) {
    // Heard now on both clocks: no second calendar reading to age it by.
    StoreRecord(BuildAnswerRecord(frame, length, std::time(nullptr)),
                std::chrono::steady_clock::now());
}

void DeviceMap::StoreAnswer(const uint8_t* frame, size_t length, int64_t now) {
    StoreRecord(BuildAnswerRecord(frame, length, now));
}

void DeviceMap::SetCapacity(size_t capacity) {
    std::lock_guard lock(g_csScan);
    capacity_ = capacity;
}

size_t DeviceMap::Capacity() {
    std::lock_guard lock(g_csScan);
    return capacity_;
}

uint64_t DeviceMap::Dropped() {
    std::lock_guard lock(g_csScan);
    return dropped_;
}

bool DeviceMap::StoreRecord(const SharedMeomory_t& record) {
    const int64_t past = std::max<int64_t>(0, int64_t(std::time(nullptr)) - record.lastSeen);
    return StoreRecord(record, std::chrono::steady_clock::now() - std::chrono::seconds(past));
}

bool DeviceMap::StoreRecord(const SharedMeomory_t& record,
                            std::chrono::steady_clock::time_point now) {
    std::string key = RecordKey(record);
    std::lock_guard lock(g_csScan);
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        if (entries_.size() >= capacity_) {
            ++dropped_;
            return false;
        }
        entries_.emplace(std::move(key), Entry{record, now});
        return true;
    }
    // Replace whole: nothing of an older record survives.
    it->second = Entry{record, now};
    return true;
}

size_t DeviceMap::Snapshot(DeviceSnapshot* out) {
    return Snapshot(out, std::chrono::steady_clock::now());
}

namespace {

int64_t WholeSeconds(DeviceMap::SteadyTime t) {
    using namespace std::chrono;
    return duration_cast<seconds>(t.time_since_epoch()).count() -
           (t.time_since_epoch() % seconds(1) < nanoseconds(0) ? 1 : 0);
}

}  // namespace

size_t DeviceMap::Snapshot(DeviceSnapshot* out, SteadyTime now) {
    std::lock_guard lock(g_csScan);
    if (heldSince_)
        now = std::min(now, *heldSince_);
    // Whole seconds between the two readings, as the calendar record counts
    // them (an answer at 10.9 s is 6 s old at 16.1 s).
    const int64_t nowSec = WholeSeconds(now);
    for (const auto& [key, entry] : entries_) {
        SharedMeomory_t copy = entry.record;
        const int64_t age = nowSec - WholeSeconds(entry.heard);
        copy.ageSec = int32_t(std::clamp<int64_t>(age, 0, INT32_MAX));
        out->insert_or_assign(key, copy);
    }
    return entries_.size();
}

void DeviceMap::HoldAging(SteadyTime now) {
    std::lock_guard lock(g_csScan);
    if (!heldSince_)
        heldSince_ = now;
}

void DeviceMap::ResumeAging(SteadyTime now) {
    std::lock_guard lock(g_csScan);
    if (!heldSince_)
        return;
    const SteadyTime since = *heldSince_;
    heldSince_.reset();
    if (now <= since)
        return;
    for (auto& [key, entry] : entries_)
        if (entry.heard < since)
            entry.heard += now - since;
}

bool DeviceMap::AgingHeld() {
    std::lock_guard lock(g_csScan);
    return heldSince_.has_value();
}

size_t DeviceMap::Snapshot(DeviceSnapshot* out, int64_t now) {
    std::lock_guard lock(g_csScan);
    for (const auto& [key, entry] : entries_) {
        SharedMeomory_t copy = entry.record;
        copy.ageSec = int32_t(uint32_t(uint64_t(now - entry.record.lastSeen)));
        out->insert_or_assign(key, copy);
    }
    return entries_.size();
}

void DeviceMap::RemoveDevice(DeviceSnapshot* snapshot, const std::string& key) {
    if (snapshot != nullptr) {
        snapshot->erase(key);
    }
    std::lock_guard lock(g_csScan);
    entries_.erase(key);
}

size_t DeviceMap::Count() {
    std::lock_guard lock(g_csScan);
    return entries_.size();
}

std::optional<SharedMeomory_t> DeviceMap::Find(const std::string& key) {
    std::lock_guard lock(g_csScan);
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        return std::nullopt;
    }
    return it->second.record;
}

void DeviceMap::Clear() {
    std::lock_guard lock(g_csScan);
    entries_.clear();
}

DeviceMap::HeardTimes DeviceMap::Heard() {
    std::lock_guard lock(g_csScan);
    HeardTimes heard;
    for (const auto& [key, entry] : entries_)
        heard.emplace_hint(heard.end(), key, entry.heard);
    return heard;
}

DeviceMap* CreateDeviceMap() {
    std::lock_guard lock(g_csScan);
    if (g_pDeviceMap == nullptr) {
        g_pDeviceMap = new DeviceMap;
        // Clear locks g_csScan again on this thread, so the lock has to be recursive.
        g_pDeviceMap->Clear();
    }
    return g_pDeviceMap;
}

void DestroyDeviceMap() {
    std::lock_guard lock(g_csScan);
    if (g_pDeviceMap != nullptr) {
        g_pDeviceMap->Clear();
        delete g_pDeviceMap;
        g_pDeviceMap = nullptr;
    }
}

AgeAction AgeDecision(int32_t ageSec, uint32_t warningTime, uint32_t deleteTime) {
    // An age of -1 becomes 4294967295 here. With limits 30 and 60, age 30 gives Unchanged, 45 Late
    // and 61 LateAndRemove; with limits 60 and 30, age 45 gives Remove.
    const uint32_t age = uint32_t(ageSec);
    const bool late = warningTime < age;
    const bool remove = deleteTime < age;
    if (late) {
        return remove ? AgeAction::LateAndRemove : AgeAction::Late;
    }
    if (remove) {
        return AgeAction::Remove;
    }
    return age < warningTime ? AgeAction::Current : AgeAction::Unchanged;
}

}  // namespace kelmora::devlink
