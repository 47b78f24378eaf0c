// Command line of veyra-devsim, parsed without side effects.
#pragma once

#include "sim_device.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelmora::devsim {

struct SimOptions {
    std::string interface;
    std::vector<std::string> fleetFiles;
    // Generated group (--count): device keys given as options apply to it.
    size_t count = 0;
    Mac macBase{0x02, 0x4B, 0x4D, 0x00, 0x00, 0x01};
    Ipv4 ipBase{192, 168, 0, 101};
    std::vector<std::pair<std::string, std::string>> deviceKeys;
    int delayMs = 0;   // for devices without their own delay_ms
    int spreadMs = 0;  // spread a broadcast's answers over this many ms
    std::string controlPath;
    std::string controlSend;  // with controlPath: send this line to a running simulator
    std::string eventsPath;   // "-" is standard output
    double durationSec = 0;   // 0: until SIGINT/SIGTERM
    bool check = false;       // print the fleet and exit, no network
    // Every device fetches firmware from the interface's address, not its own.
    bool sharedAddress = false;
    bool help = false;
    bool version = false;
};

// Parses argv. Returns false with *error for an unknown option, a missing or
// bad value, or a run that lacks an interface.
bool ParseSimOptions(int argc, const char* const* argv, SimOptions* options, std::string* error);

// The devices the options describe: the fleet files in order, then the
// generated group, and the index of the attach switch when the fleet has a
// [network] section. False with *error when a file or key is bad, MACs repeat,
// attach or an uplink names no device, or the fleet is empty.
bool BuildFleet(const SimOptions& options, std::vector<SimDevice>* devices, std::string* error,
                std::optional<size_t>* attach = nullptr);

}  // namespace kelmora::devsim
