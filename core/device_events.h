// The device events of the refresh, decided from what each tick writes to a
// row: first seen since the start, late, lost, back, address changed; and
// from the list after each refresh: duplicate addresses found and cleared,
// rings open and closed again, and the follow-up of each IP setting sent.
// Pure and cheap (one map lookup a row), so the tick with thousands of
// devices pays little; the caller appends the entries they return.
#pragma once

#include "core/journal_record.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelmora::core {

enum class RowWrite { kInserted, kRefreshed, kLate, kDeleted };

class DeviceEventTracker {
  public:
    // One row written by the refresh, with the texts it shows now.
    void OnRow(RowWrite write, const std::string& mac, const std::string& ip,
               const std::string& model, const std::string& adapter,
               std::vector<JournalEntry>* out);

  private:
    struct Known {
        std::string ip;
        bool late = false, present = false;
    };
    std::unordered_map<std::string, Known> known_;
};

// An IPv4 address that more than one listed device holds.
struct HeldAddress {
    std::string ip;
    std::vector<std::string> macs;
};

// duplicate_found when an address is first held twice (or by other devices
// than before), duplicate_cleared when it no longer is.
class DuplicateEventTracker {
  public:
    void OnRefresh(const std::vector<HeldAddress>& duplicates, const std::string& adapter,
                   std::vector<JournalEntry>* out);

  private:
    std::map<std::string, std::vector<std::string>> held_;  // ip: sorted holders
};

// A ring as one refresh shows it.
struct RingStateSeen {
    std::string key;      // what names the ring across refreshes ("Ring 01")
    bool open = false;    // a link of it is down
    std::string summary;  // the operator's line on it
    std::vector<std::string> macs;
};

// ring_open when a ring is first seen open or a closed one opens;
// ring_closed when an open one is closed again. A ring no longer listed is
// forgotten (its members are lost, which is recorded as such).
class RingEventTracker {
  public:
    void OnRefresh(const std::vector<RingStateSeen>& rings, const std::string& adapter,
                   std::vector<JournalEntry>* out);

  private:
    std::map<std::string, bool> open_;
};

// What a device's row shows of its addresses.
struct SeenAddresses {
    std::string ip, mask, gateway;
};

// Whether an IP setting sent was taken: after each refresh, a device whose
// row shows the new settings gets ip_set_outcome "taken"; one that has not
// shown them within `refreshes` refreshes gets "not_taken" (its row shows
// other settings) or "not_seen" (no row).
class IpSetFollowUp {
  public:
    static constexpr int kDefaultRefreshes = 4;
    explicit IpSetFollowUp(int refreshes = kDefaultRefreshes) : refreshes_(refreshes) {}

    // A newer setting for the same device replaces the one awaited.
    void Expect(const std::string& mac, const SeenAddresses& wanted, uint32_t path,
                const std::string& adapter);
    void OnRefresh(const std::function<std::optional<SeenAddresses>(const std::string& mac)>& row,
                   std::vector<JournalEntry>* out);
    bool empty() const { return awaited_.empty(); }

  private:
    struct Awaited {
        SeenAddresses wanted;
        uint32_t path = 0;
        std::string adapter;
        int refreshes = 0;
        std::optional<SeenAddresses> lastSeen;
    };
    int refreshes_;
    std::map<std::string, Awaited> awaited_;
};

}  // namespace kelmora::core
