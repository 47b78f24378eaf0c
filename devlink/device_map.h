// The map of every device heard, keyed by its MAC text. Written by the receive
// thread (link-layer answers) and the UDP receiver, read and pruned by the
// window thread's refresh. Every operation holds g_csScan for its whole run.
#pragma once

#include "devlink/device_record.h"
#include "devlink/scan_lock.h"
#include "devlink/scan_options.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kelmora::devlink {

// A caller-owned copy of the map with ageSec filled in.
using DeviceSnapshot = std::map<std::string, SharedMeomory_t>;

class DeviceMap {
  public:
    // The most records the map holds. A record of a new key while the map is
    // full is dropped and counted; records of keys already held are always
    // replaced. Lowering it drops nothing already held.
    void SetCapacity(size_t capacity);
    size_t Capacity();
    // Records dropped because the map was full, since construction.
    uint64_t Dropped();

    // Link-layer answer (commands 2, 6, 8, 1026): replaces any record of the
    // same MAC with a new one, lastSeen = now, deviceType 0.
    void StoreAnswer(const uint8_t* frame, size_t length);
    void StoreAnswer(const uint8_t* frame, size_t length, int64_t now);
    // Any prepared record (the UDP receiver passes deviceType 1); replaces
    // the record of its key whole. Its steady-clock time is kept beside it:
    // now, less the seconds by which lastSeen lies in the past (never in the
    // future), so a record stored as heard a minute ago is that old.
    // False when it was dropped because the map is full.
    bool StoreRecord(const SharedMeomory_t& record);
    // The same, heard at `heard` on the steady clock (tests of the clocks).
    bool StoreRecord(const SharedMeomory_t& record, std::chrono::steady_clock::time_point heard);

    // Copies every record into *out with its ageSec, now taken once. The
    // map's own records are unchanged. Returns the number of entries copied;
    // *out is not touched when the map is empty.
    // Without a time, or with a steady one: the whole seconds of the steady
    // clock between the record's arrival and now, never negative, so setting
    // the PC's clock ages nothing. With a calendar time (seconds since 1970):
    // now - lastSeen cut to 32 bits, as the protocol's record defines it.
    using SteadyTime = std::chrono::steady_clock::time_point;
    size_t Snapshot(DeviceSnapshot* out);
    size_t Snapshot(DeviceSnapshot* out, SteadyTime now);
    size_t Snapshot(DeviceSnapshot* out, int64_t calendarNow);

    // While the scan's own link is down no device can answer, so silence
    // then says nothing about a device: from HoldAging on, steady snapshots
    // age as at that moment, and ResumeAging moves every record heard before
    // it forward by the time held. Both are idempotent.
    void HoldAging(SteadyTime now);
    void ResumeAging(SteadyTime now);
    bool AgingHeld();

    // Removes key from the caller's snapshot and from the map.
    void RemoveDevice(DeviceSnapshot* snapshot, const std::string& key);

    size_t Count();
    std::optional<SharedMeomory_t> Find(const std::string& key);
    void Clear();

    // When each record was stored, on the steady clock: lastSeen holds whole
    // calendar seconds, too coarse to tell an answer from the one before,
    // and follows the PC's clock when it is set.
    using HeardTimes = std::map<std::string, std::chrono::steady_clock::time_point>;
    HeardTimes Heard();

  private:
    struct Entry {
        SharedMeomory_t record;
        SteadyTime heard;
    };
    std::map<std::string, Entry> entries_;
    size_t capacity_ = kDefaultMaxDevices;
    uint64_t dropped_ = 0;
    std::optional<SteadyTime> heldSince_;
};

// The one map of the process; null before creation and after destruction.
extern DeviceMap* g_pDeviceMap;
// Under g_csScan: creates the map (emptied) when it is null. Returns it.
DeviceMap* CreateDeviceMap();
// Under g_csScan: removes all entries, deletes the map, sets g_pDeviceMap null.
void DestroyDeviceMap();

// What one refresh does to a device of the given age, with warning time W and
// delete time D; the comparisons are unsigned, so a negative age (clock set
// back) exceeds both limits.
enum class AgeAction {
    Current,        // age < W and not above D: refresh the row
    Unchanged,      // age == W and not above D: nothing this refresh
    Late,           // W < age <= D: mark late
    LateAndRemove,  // W < age and D < age: mark late, then remove
    Remove,         // D < age <= W (a delete time below the warning time): remove
};
AgeAction AgeDecision(int32_t ageSec, uint32_t warningTime, uint32_t deleteTime);

}  // namespace kelmora::devlink
