#include "devlink/device_map.h"

#include <ctime>
#include <mutex>

namespace kelmora::devlink {

DeviceMap* g_pDeviceMap = nullptr;

void DeviceMap::StoreAnswer(const uint8_t* frame, size_t length) {
    StoreAnswer(frame, length, std::time(nullptr));
}

void DeviceMap::StoreAnswer(const uint8_t* frame, size_t length, int64_t now) {
    StoreRecord(BuildAnswerRecord(frame, length, now));
}

void DeviceMap::StoreRecord(const SharedMeomory_t& record) {
    std::string key = RecordKey(record);
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(g_csScan);
    // Replace whole: nothing of an older record survives.
    heard_.insert_or_assign(key, now);
    records_.insert_or_assign(std::move(key), record);
}

size_t DeviceMap::Snapshot(DeviceSnapshot* out) {
    return Snapshot(out, std::time(nullptr));
}

size_t DeviceMap::Snapshot(DeviceSnapshot* out, int64_t now) {
    std::lock_guard lock(g_csScan);
    for (const auto& [key, record] : records_) {
        SharedMeomory_t copy = record;
        copy.ageSec = int32_t(uint32_t(uint64_t(now - record.lastSeen)));
        out->insert_or_assign(key, copy);
    }
    return records_.size();
}

void DeviceMap::RemoveDevice(DeviceSnapshot* snapshot, const std::string& key) {
    if (snapshot != nullptr) {
        snapshot->erase(key);
    }
    std::lock_guard lock(g_csScan);
    records_.erase(key);
    heard_.erase(key);
}

size_t DeviceMap::Count() {
    std::lock_guard lock(g_csScan);
    return records_.size();
}

std::optional<SharedMeomory_t> DeviceMap::Find(const std::string& key) {
    std::lock_guard lock(g_csScan);
    auto it = records_.find(key);
    if (it == records_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void DeviceMap::Clear() {
    std::lock_guard lock(g_csScan);
    records_.clear();
    heard_.clear();
}

DeviceMap::HeardTimes DeviceMap::Heard() {
    std::lock_guard lock(g_csScan);
    return heard_;
}

DeviceMap* CreateDeviceMap() {
    std::lock_guard lock(g_csScan);
    if (g_pDeviceMap == nullptr) {
        g_pDeviceMap = new DeviceMap;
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
