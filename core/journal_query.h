// Reading the journal back: the records that pass a filter, and one line of
// text for each, as veyractl journal and the window's history show them.
#pragma once

#include "core/journal_chain.h"
#include "core/journal_events.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace kelmora::core {

struct JournalFilter {
    std::optional<double> since;  // seconds since 1970; records at or after it
    std::string device;           // a MAC text the record names ("02-4B-4D-00-00-01")
    std::optional<JournalCategory> category;
    std::string text;  // held by the line, letter case ignored
};

// The MAC as records write it (upper case, hyphens) from "02:4b:4d:00:00:01"
// and the like; empty when the text is no MAC.
std::string NormalMac(const std::string& text);

// The records of the files (oldest first) that pass the filter, oldest
// first; lines that are no record are left out (the chain check names them).
std::vector<nlohmann::json> ReadJournalRecords(const std::vector<JournalFileText>& files,
                                               const JournalFilter& filter);

// "2027-01-02 15:30:12  change  ip_set  sent  02-4B-4D-00-00-01  ip=10.0.0.5 ..."
// in local time, the details as key=value.
std::string JournalRecordText(const nlohmann::json& record);
// The details alone, key=value separated by blanks.
std::string JournalDetailsText(const nlohmann::json& details);
// A record's time in local time "2027-01-02 15:30:12".
std::string JournalLocalTime(const nlohmann::json& record);

}  // namespace kelmora::core
