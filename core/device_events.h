// The device events of the refresh, decided from what each tick writes to a
// row: first seen since the start, late, lost, back, address changed. Pure
// and cheap (one map lookup a row), so the tick with thousands of devices
// pays little; the caller appends the entries it returns.
#pragma once

#include "core/journal_record.h"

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

}  // namespace kelmora::core
