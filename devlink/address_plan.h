// Address plans: a CSV that gives devices (by MAC) their new IPv4 settings.
// The columns are those of the device table's export (mac, ip, mask and
// gateway are read, the others ignored), so an exported and edited list is a
// valid plan. Reading a plan, comparing it with the devices seen, and judging
// the outcome are pure, so the window and veyractl share them.
#pragma once

#include "devlink/device_table.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::devlink {

struct PlanEntry {
    int line = 0;                            // line of the plan file, from 1
    std::string mac;                         // as the list writes it: "02-4B-4D-00-00-01"
    uint32_t ip = 0, mask = 0, gateway = 0;  // host order; gateway 0 for none
};

struct PlanLineError {
    int line = 0;
    std::string reason;
};

struct AddressPlan {
    std::vector<PlanEntry> entries;
    std::vector<PlanLineError> errors;  // in line order; nothing may be sent while any
    bool ok() const { return errors.empty(); }
};

// Reads a plan. The first line that is not blank and does not start with "#"
// is the header, naming the columns (any order, letter case and blanks
// ignored; mac, ip, mask and gateway required). Blank lines and lines
// starting with "#" are skipped. Every bad line is reported with its reason:
// a MAC or address that does not parse, a missing field, a mask whose ones
// are not contiguous (or 0.0.0.0), an address that is 0.0.0.0 or the subnet's
// network or broadcast address, a gateway outside the subnet of ip/mask (a
// gateway 0.0.0.0 means none), and an IP or a MAC planned a second time.
AddressPlan ParseAddressPlan(std::string_view text);

// Why a device cannot take this address, mask and gateway (the plan's own
// checks of one line: contiguous non-zero mask, no 0.0.0.0, network or
// broadcast address, gateway inside the subnet or 0.0.0.0 for none); empty
// when it can.
std::string CheckDeviceAddresses(uint32_t ip, uint32_t mask, uint32_t gateway);

// "10.0.0.5" of a host-order address.
std::string PlanAddressText(uint32_t hostOrder);

// What applying an entry will do, given the devices seen.
enum class PlanAction {
    kSend,          // present with other settings: send them
    kUnchanged,     // present and already holding the planned settings
    kNotPresent,    // not among the devices seen: nothing can be sent
    kDuplicate,     // would give it an address that a device outside the plan holds
    kCannotChange,  // its device type has no request that sets its address
};
const char* PlanActionName(PlanAction action);  // "send", "unchanged", ...

// Which request readdresses a device, by the DeviceType its row shows.
enum class PlanPath {
    kLinkLayer,  // "0": the IP-setting request (copy-data code 302)
    kSpecific,   // "1": the UDP set request (code 103) with the device's model text
    kEither,     // not known (a sibling's device reports do not say): both requests,
                 // and each device takes the one of its own protocol
    kNone,       // any other type: no request sets its address
};
PlanPath PlanPathForType(const std::string& deviceType);
// "link-layer", "udp", "link-layer and udp", "none"
const char* PlanPathName(PlanPath path);
// Whether a step on this path sends the IP-setting request (code 302), and
// whether it sends the UDP set request (code 103).
inline bool PathSendsIpSetting(PlanPath path) {
    return path == PlanPath::kLinkLayer || path == PlanPath::kEither;
}
inline bool PathSendsSpecificSet(PlanPath path) {
    return path == PlanPath::kSpecific || path == PlanPath::kEither;
}

struct PlanStep {
    PlanEntry entry;
    PlanAction action = PlanAction::kNotPresent;
    PlanPath path = PlanPath::kNone;     // of the device seen; kNone when not present
    DeviceTableRow seen;                 // the device's row before; empty when not present
    std::vector<std::string> conflicts;  // kDuplicate: MACs outside the plan holding entry.ip
};

// One step per entry, in plan order. Devices in the plan give up their
// present addresses, so only devices outside the plan count as conflicts.
std::vector<PlanStep> ComparePlan(const std::vector<PlanEntry>& plan,
                                  const std::vector<DeviceTableRow>& seen);

// True for the steps whose settings are sent (kSend, and kDuplicate when the
// user allowed duplicates).
bool StepSends(const PlanStep& step, bool allowDuplicates);

// What became of an entry, judged from the refreshes after the sends.
enum class PlanOutcome {
    kApplied,     // its latest row shows the planned settings
    kNotSeen,     // no row of it after the sends (or it was not present)
    kDidNotTake,  // its latest row shows other settings
};
const char* PlanOutcomeName(PlanOutcome outcome);  // "applied", "not seen", "did not take"

// How many complete refreshes after the sends are watched for devices whose
// new settings have not shown yet: a device's next scan answer may reach the
// map only after the first refresh, or later on a loaded machine.
inline constexpr int kPlanRefreshesWatched = 4;

// refreshes: the rows of each complete refresh after the sends, oldest first.
// The device's row in the latest refresh that holds it decides.
PlanOutcome ClassifyOutcome(const PlanStep& step,
                            const std::vector<std::vector<DeviceTableRow>>& refreshes);

}  // namespace kelmora::devlink
