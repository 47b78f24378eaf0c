/*
 * Reads a CSV of new device addresses, compares it with the devices seen, and later judges whether
 * the settings took. ParseAddressPlan turns the text into entries and line errors, ComparePlan
 * matches the entries with device rows and gives one step per entry, and ClassifyOutcome takes
 * such a step with the refreshes that followed. RowHolds decides both "unchanged" and "applied",
 * so the two answers rest on one comparison. Nothing is sent from here and no state is kept
 * between calls.
 */
#include "devlink/address_plan.h"

#include "devlink/csv_text.h"
#include "devlink/device_protocol.h"
#include "platform/ipv4_text.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

namespace kelmora::devlink {

namespace {

std::string Lower(std::string s) {
    // std::tolower is undefined for negative values other than EOF, and a plain char above 127 may
    // be negative, hence the cast to unsigned char.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool IsSkipped(const CsvRecord& record) {
    if (record.fields.empty())
        return true;
    if (record.fields.size() == 1 && record.fields[0].empty())
        return true;  // a blank line
    // The mark counts at the very start of the first field; a '#' further along is ordinary data.
    return !record.fields[0].empty() && record.fields[0][0] == '#';
}

// Ones from the top, then zeros (255.255.255.0 yes, 255.0.255.0 no).
bool IsContiguousMask(uint32_t mask) {
    const uint32_t inverted = ~mask;
    return (inverted & (inverted + 1)) == 0;
}

// True when the row shows exactly the entry's address, mask and gateway.
bool RowHolds(const DeviceTableRow& row, const PlanEntry& entry) {
    // The comparison is between numbers, not texts. A field that does not parse makes the row
    // count as not holding the entry, so it cannot lead to "unchanged" or "applied".
    auto ip = platform::ParseIpv4Text(row.ip);
    auto mask = platform::ParseIpv4Text(row.mask);
    auto gateway = platform::ParseIpv4Text(row.gateway);
    return ip && mask && gateway && *ip == entry.ip && *mask == entry.mask &&
           *gateway == entry.gateway;
}

// The first matching row wins. The pointer refers into rows, so it is valid only while that vector
// is alive and unmodified.
const DeviceTableRow* FindRow(const std::vector<DeviceTableRow>& rows, const std::string& mac) {
    for (const DeviceTableRow& r : rows)
        if (SameMac(r.mac, mac))
            return &r;
    return nullptr;
}

// The reason an entry's values are wrong, or empty when they are fine.
std::string CheckAddresses(uint32_t ip, uint32_t mask, uint32_t gateway) {
    if (mask == 0 || !IsContiguousMask(mask))
        return "mask " + PlanAddressText(mask) + " is not a contiguous subnet mask";
    if (ip == 0)
        return "ip 0.0.0.0 is not a device address";
    const uint32_t network = ip & mask;
    const uint32_t broadcast = network | ~mask;
    // A /31 or /32 has no network and broadcast addresses to avoid.
    if (~mask > 1 && (ip == network || ip == broadcast))
        return "ip " + PlanAddressText(ip) + " is the " +
               (ip == network ? "network" : "broadcast") + " address of its subnet";
    if (gateway != 0) {
        if ((gateway & mask) != network)
            return "gateway " + PlanAddressText(gateway) + " is outside the subnet " +
                   PlanAddressText(network) + "/" + PlanAddressText(mask);
        if (gateway == ip)
            return "gateway " + PlanAddressText(gateway) + " is the device's own address";
    }
    return "";
}

}  // namespace

std::string PlanAddressText(uint32_t hostOrder) {
    return platform::Ipv4Text(hostOrder);
}

AddressPlan ParseAddressPlan(std::string_view text) {
    AddressPlan plan;
    const char* kRequired[] = {"mac", "ip", "mask", "gateway"};
    std::map<std::string, size_t> column;  // required name -> field index
    bool haveHeader = false;
    // These map an accepted address or MAC to its plan line, so a repeat can name the line it
    // clashes with.
    std::map<std::string, int> ipLine, macLine;
    for (const CsvRecord& record : ReadCsv(text)) {
        auto fail = [&](std::string reason) {
            plan.errors.push_back({record.line, std::move(reason)});
        };
        // This comes before the skip test, so a record the CSV reader marks as broken is reported
        // even if it looks like a comment. It also never serves as the header.
        if (!record.error.empty()) {
            fail(record.error);
            continue;
        }
        if (IsSkipped(record))
            continue;
        if (!haveHeader) {
            // Set before the names are checked, so a faulty header is reported once and the next
            // line is not tried as a header.
            haveHeader = true;
            for (size_t i = 0; i < record.fields.size(); ++i) {
                const std::string name = Lower(record.fields[i]);
                if (std::find(std::begin(kRequired), std::end(kRequired), name) ==
                    std::end(kRequired))
                    continue;
                // The first column of that name stays in the map. All four names may then still be
                // found, and the data lines are checked as usual although the plan already has an
                // error.
                if (column.count(name))
                    fail("the header names column \"" + name + "\" twice");
                else
                    column[name] = i;
            }
            for (const char* name : kRequired)
                if (!column.count(name))
                    fail(std::string("the header has no \"") + name +
                         "\" column (needed: mac,ip,mask,gateway)");
            if (column.size() != std::size(kRequired))
                column.clear();  // every data line would fail the same way
            continue;
        }
        if (column.empty())
            continue;
        // A row too short to reach the column and an empty field both give nullopt, reported as
        // "no ip" and the like. at() finds its key because an incomplete column map was cleared
        // and such lines were skipped above.
        auto field = [&](const char* name) -> std::optional<std::string> {
            const size_t i = column.at(name);
            if (i >= record.fields.size() || record.fields[i].empty())
                return std::nullopt;
            return record.fields[i];
        };
        PlanEntry entry;
        entry.line = record.line;
        // The first problem found fills this text and each later check runs only while it is
        // empty, so a line yields at most one error.
        std::string reason;
        auto mac = field("mac");
        auto macBytes = mac ? ParseMacText(*mac) : std::nullopt;
        if (!mac)
            reason = "no mac";
        else if (!macBytes)
            reason = "mac \"" + *mac + "\" is not a MAC address such as 02-4B-4D-00-00-01";
        // This array and the names below run in parallel: the same index must mean the same
        // setting in both.
        uint32_t* targets[] = {&entry.ip, &entry.mask, &entry.gateway};
        const char* names[] = {"ip", "mask", "gateway"};
        for (size_t i = 0; i < 3 && reason.empty(); ++i) {
            auto value = field(names[i]);
            auto parsed = value ? platform::ParseIpv4Text(*value) : std::nullopt;
            if (!value)
                reason = std::string("no ") + names[i];
            else if (!parsed)
                reason = std::string(names[i]) + " \"" + *value + "\" is not an IPv4 address";
            else
                *targets[i] = *parsed;
        }
        if (reason.empty())
            reason = CheckAddresses(entry.ip, entry.mask, entry.gateway);
        if (reason.empty()) {
            // An empty reason implies that the MAC parsed, so macBytes holds a value. Rewriting it
            // through MacText gives one spelling, which the duplicate lookup needs as its key.
            entry.mac = MacText(macBytes->data());
            if (auto it = macLine.find(entry.mac); it != macLine.end())
                reason = "mac " + entry.mac + " is already planned on line " +
                         std::to_string(it->second);
            else if (auto ipIt = ipLine.find(PlanAddressText(entry.ip)); ipIt != ipLine.end())
                reason = "ip " + PlanAddressText(entry.ip) + " is already planned on line " +
                         std::to_string(ipIt->second);
        }
        if (!reason.empty()) {
            fail(reason);
            continue;
        }
        // Reached only by accepted lines, so a rejected line does not reserve its MAC or IP. Both
        // maps must be filled before the entry is moved from below.
        macLine[entry.mac] = entry.line;
        ipLine[PlanAddressText(entry.ip)] = entry.line;
        plan.entries.push_back(std::move(entry));
    }
    if (!haveHeader)
        plan.errors.push_back({1,
                               "the plan is empty: it needs a header line such as "
                               "mac,ip,mask,gateway"});
    return plan;
}

const char* PlanActionName(PlanAction action) {
    switch (action) {
        case PlanAction::kSend:
            return "send";
        case PlanAction::kUnchanged:
            return "unchanged";
        case PlanAction::kNotPresent:
            return "not present";
        case PlanAction::kDuplicate:
            return "duplicate";
        case PlanAction::kCannotChange:
            return "cannot be changed";
    }
    return "";
}

// The match is on exact text: "00" is neither "0" nor empty and gives kNone.
PlanPath PlanPathForType(const std::string& deviceType) {
    if (deviceType.empty())
        return PlanPath::kEither;
    if (deviceType == "0")
        return PlanPath::kLinkLayer;
    if (deviceType == "1")
        return PlanPath::kSpecific;
    return PlanPath::kNone;
}

const char* PlanPathName(PlanPath path) {
    switch (path) {
        case PlanPath::kLinkLayer:
            return "link-layer";
        case PlanPath::kSpecific:
            return "udp";
        case PlanPath::kEither:
            return "link-layer and udp";
        case PlanPath::kNone:
            return "none";
    }
    return "";
}

std::vector<PlanStep> ComparePlan(const std::vector<PlanEntry>& plan,
                                  const std::vector<DeviceTableRow>& seen) {
    // Devices outside the plan keep their addresses; those are the ones a
    // planned address may collide with.
    std::vector<AddressHolder> outside;
    for (const DeviceTableRow& r : seen)
        if (std::none_of(plan.begin(), plan.end(),
                         [&](const PlanEntry& e) { return SameMac(e.mac, r.mac); }))
            outside.push_back({r.mac, r.ip});
    std::vector<PlanStep> steps;
    for (const PlanEntry& entry : plan) {
        PlanStep step;
        step.entry = entry;
        const DeviceTableRow* row = FindRow(seen, entry.mac);
        if (!row) {
            step.action = PlanAction::kNotPresent;
        } else {
            // The row is copied, so the step does not depend on the caller keeping seen.
            step.seen = *row;
            step.path = PlanPathForType(row->deviceType);
            // Tested before the path, so a device whose type cannot be readdressed still counts as
            // unchanged when it already holds the planned values.
            if (RowHolds(*row, entry)) {
                step.action = PlanAction::kUnchanged;
            } else if (step.path == PlanPath::kNone) {
                step.action = PlanAction::kCannotChange;
            } else {
                step.conflicts = OtherHoldersOf(outside, PlanAddressText(entry.ip), entry.mac);
                step.action = step.conflicts.empty() ? PlanAction::kSend : PlanAction::kDuplicate;
            }
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

bool StepSends(const PlanStep& step, bool allowDuplicates) {
    return step.action == PlanAction::kSend ||
           (step.action == PlanAction::kDuplicate && allowDuplicates);
}

const char* PlanOutcomeName(PlanOutcome outcome) {
    switch (outcome) {
        case PlanOutcome::kApplied:
            return "applied";
        case PlanOutcome::kNotSeen:
            return "not seen";
        case PlanOutcome::kDidNotTake:
            return "did not take";
    }
    return "";
}

PlanOutcome ClassifyOutcome(const PlanStep& step,
                            const std::vector<std::vector<DeviceTableRow>>& refreshes) {
    // The decision made before the sends stands: a device absent then is "not seen" even if a
    // later refresh shows it.
    if (step.action == PlanAction::kNotPresent)
        return PlanOutcome::kNotSeen;
    // The search runs from newest to oldest and stops at the first refresh holding the device. If
    // the second of three shows the planned values and the third lacks the device, the result is
    // kApplied.
    for (auto it = refreshes.rbegin(); it != refreshes.rend(); ++it)
        if (const DeviceTableRow* row = FindRow(*it, step.entry.mac))
            return RowHolds(*row, step.entry) ? PlanOutcome::kApplied : PlanOutcome::kDidNotTake;
    return PlanOutcome::kNotSeen;
}

}  // namespace kelmora::devlink

namespace kelmora::devlink {

// CheckAddresses has internal linkage; this gives other callers the same rules and wording as a
// plan line gets.
std::string CheckDeviceAddresses(uint32_t ip, uint32_t mask, uint32_t gateway) {
    return CheckAddresses(ip, mask, gateway);
}

}  // namespace kelmora::devlink
