// The Config dialog's view of scanconfig.ini: the raw values as the dialog
// reads them (its own defaults, no flag conversion), the rule that picks a
// list item for a value, and the save in its fixed order of writes.
#pragma once

#include <string>

namespace kelmora::dialogs {

struct ConfigValues {
    int ordering = 0;  // [RINGSTATE]
    int sring = 0;
    int stp = 0;
    int erps = 0;
    int badpacket = 0;  // [SCANOPTION]
    int specifictype = 1;
    int packetInterval = 3;
    int viewInterval = 3;
    int warningTime = 6;
    int deleteTime = 10;
    int autostop = 1;
    int stopTime = 20;
};

// The numbers each list offers, and the item selected when a value is not
// among them (an index into the list).
struct ListRange {
    int first;
    int last;
    int fallbackIndex;
};
inline constexpr ListRange kPacketIntervalList{1, 10, 1};  // "1".."10", else "2"
inline constexpr ListRange kViewIntervalList{1, 10, 1};
inline constexpr ListRange kWarningTimeList{2, 30, 0};  // "2".."30", else "2"
inline constexpr ListRange kDeleteTimeList{2, 60, 0};   // "2".."60", else "2"

// The index of the item whose text is `value`, or the list's fallback.
int ListIndexFor(const ListRange& list, int value);

// The lowest stop time the dialog saves while the auto stop is on.
inline constexpr int kMinimumStopTime = 20;

ConfigValues ReadConfigValues(const std::string& path);

// Writes every value as decimal text: RINGSTATE ordering, sring, stp, erps;
// SCANOPTION specifictype, badpacket, packetinterval, viewinterval,
// warningtime, deletetime, autostop, stoptime. False (and *error) when the
// file cannot be written; the writes before the failing one stay.
bool SaveConfigValues(const std::string& path, const ConfigValues& values, std::string* error);

}  // namespace kelmora::dialogs
