// One journal record and its line. Each line is one JSON object:
//
//   {"seq":7,"time":"2027-01-02T14:30:12.345Z","user":"ana","host":"pc7",
//    "program":"veyra","pid":4711,"adapter":"eth1","category":"change",
//    "type":"ip_set","event_id":1001,"result":"sent","device":"02-4B-4D-00-00-01",
//    "details":{...},"prev":"<64 hex>","hash":"<64 hex>"}
//
// "hash" is the SHA-256 of the line's text before `,"hash":`, which holds
// "prev", the hash of the record before: a changed line no longer matches
// its own hash, and a removed or reordered one breaks the next line's prev.
// The first record of a journal has 64 zeros as its prev; after a rotation
// the new file's first record holds the hash of the rotated file's last one,
// so the chain runs on through every file. "seq" counts the records from 1.
#pragma once

#include "core/journal_events.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmora::core {

struct JournalEntry {
    JournalEvent event = JournalEvent::kErrorShown;
    std::string result;   // "sent", "ok", "failed", "taken", ...
    std::string device;   // the MAC text of the device it concerns; empty for none
    std::string adapter;  // the PC adapter the program works on, "eth1"
    nlohmann::json details = nlohmann::json::object();
    // Text details added to `details` when the line is written, on the
    // writer's thread: the refresh records an event for each of thousands
    // of rows a tick without building JSON on the window thread.
    std::vector<std::pair<std::string, std::string>> textDetails;
    double wallSec = 0;  // seconds since 1970; 0: the time it is appended
};

// Who writes: the same for every record of one process.
struct JournalOrigin {
    std::string user, host, program;
    long pid = 0;
};

inline constexpr std::string_view kGenesisHash =
    "0000000000000000000000000000000000000000000000000000000000000000";

// UTC, RFC 3339 with milliseconds: "2027-01-02T14:30:12.345Z".
std::string Rfc3339Utc(double wallSec);
// Local time to the second with its offset from UTC: "2027-01-02T15:30:12+01:00".
std::string Rfc3339Local(double wallSec);
// Seconds since 1970 of such a text, of a date ("2027-01-02", local
// midnight) or of a local date and time ("2027-01-02 14:30[:12]",
// "2027-01-02T14:30"); an offset ("Z", "+01:00") may follow a time.
// False when the text is none of these.
bool ParseTimeText(std::string_view text, double* wallSec);

std::string Sha256Hex(std::string_view bytes);

// The record's line without its newline; *hash gets the line's hash.
std::string FormatJournalLine(const JournalEntry& entry, const JournalOrigin& origin, uint64_t seq,
                              std::string_view prev, std::string* hash);

// The text the hash covers and the hash the line holds; false when the line
// does not end in a hash field.
bool SplitJournalLine(std::string_view line, std::string_view* body, std::string_view* hash);

}  // namespace kelmora::core
