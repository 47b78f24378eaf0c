// What the journal records: four categories and a fixed table of event
// types, each with its number (the event id a plant's log collector keys on).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelmora::core {

enum class JournalCategory { kChange, kDevice, kAccess, kError };

// "change", "device", "access", "error".
const char* CategoryName(JournalCategory category);
std::optional<JournalCategory> ParseCategory(std::string_view name);

// The event types. Numbers are stable: they are what a collector filters on.
enum class JournalEvent {
    // change: the tool changed something on a device or on the PC
    kIpSet = 1001,          // one device's IP setting sent (path 105, 302 or 103)
    kIpSetOutcome = 1002,   // what the refreshes after it showed
    kPlanApplied = 1003,    // an address plan: its file, checksum and steps
    kFirmwareJob = 1004,    // a firmware job: images, per device outcome, report
    kFirmwareSent = 1005,   // a firmware job record handed to the devices
    kPcAddress = 1006,      // the PC adapter's own address
    kTftpStart = 1007,      // the TFTP server started (folder served)
    kAddrPair = 1008,       // a two-address request sent to a device
    kRawSend = 1009,        // veyractl send: any code, what it does is not known
    kReportWritten = 1010,  // a handover report: its file, checksum and the journal's head
    // device: what the refreshes saw
    kDeviceFirstSeen = 2001,
    kDeviceLate = 2002,
    kDeviceLost = 2003,
    kDeviceBack = 2004,
    kDeviceAddressChanged = 2005,
    kDuplicateFound = 2006,
    kDuplicateCleared = 2007,
    kRingOpen = 2008,
    kRingClosed = 2009,
    kLinkDown = 2010,
    kLinkBack = 2011,
    // access
    kLogin = 3001,
    kLogout = 3002,
    kLoginFailed = 3003,
    kBusPeerRefused = 3004,
    kHelperRefused = 3005,
    // error
    kErrorShown = 4001,   // a message the operator saw
    kRecordsLost = 4002,  // the journal could not be written for a while
};

struct JournalEventInfo {
    JournalEvent event;
    JournalCategory category;
    const char* type;  // the record's "type"
};

const JournalEventInfo& EventInfo(JournalEvent event);
// Every event, in number order.
const JournalEventInfo* EventTable(size_t* count);

}  // namespace kelmora::core
