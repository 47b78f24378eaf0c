// The capture library's adapter list, kept as plain records.
#pragma once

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

}  // namespace kelmora::app
