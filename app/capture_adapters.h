// The capture library's adapter list, kept as plain records.
#pragma once

#include "platform/adapter_table.h"

#include <optional>
#include <string>
#include <vector>

namespace kelmora::app {

struct CaptureAdapter {
    std::string name;         // capture-library name, e.g. "eth0"
    std::string description;  // the library's description, or the name where it has none
    bool loopback = false;
    bool hasAddress = false;
};

// pcap_findalldevs; nullopt when the call fails.
std::optional<std::vector<CaptureAdapter>> FindAllCaptureAdapters();

// The adapter's system name: the part of its name from the first "{" on, or,
// for the brace-less Linux names, "{" + name + "}".
std::string SystemNameOf(const CaptureAdapter& adapter);

// Texts for combo 1004: every adapter that is not a loopback adapter and has
// an address, in list order (the combo sorts them).
std::vector<std::string> ComboEntries(const std::vector<CaptureAdapter>& adapters);

// What the adapter list shows beside a description, so that the operator
// picks the right one before choosing it: "10.0.0.2/24, link up"; "no IPv4
// address, link down". `entry` is the adapter's row of the adapter table
// (null when it has none); `linkState` its kernel operstate text.
std::string AdapterSummary(const platform::AdapterEntry* entry, const std::string& linkState);
// /sys/class/net/<name>/operstate ("up", "down", ...); "unknown" when unreadable.
std::string ReadLinkState(const std::string& interfaceName);

}  // namespace kelmora::app
