/*
 * Keeps the fixed names of journal events and categories. One table ties an event to its category
 * and name, and both EventInfo and EventTable draw on it. Category names are spelled only in
 * CategoryName, which ParseCategory calls to read them back, so the two directions cannot drift
 * apart.
 */
#include "core/journal_events.h"

#include <iterator>

namespace kelmora::core {

namespace {

using C = JournalCategory;
using E = JournalEvent;

// A new event needs a row here, or EventInfo answers with the last row. That makes the last place
// matter: a row added at the end becomes the fallback.
const JournalEventInfo kEvents[] = {
    {E::kIpSet, C::kChange, "ip_set"},
    {E::kIpSetOutcome, C::kChange, "ip_set_outcome"},
    {E::kPlanApplied, C::kChange, "plan_applied"},
    {E::kFirmwareJob, C::kChange, "firmware_job"},
    {E::kFirmwareSent, C::kChange, "firmware_sent"},
    {E::kPcAddress, C::kChange, "pc_address"},
    {E::kTftpStart, C::kChange, "tftp_start"},
    {E::kAddrPair, C::kChange, "addr_pair"},
    {E::kRawSend, C::kChange, "raw_send"},
    {E::kReportWritten, C::kChange, "report"},
    {E::kDeviceFirstSeen, C::kDevice, "first_seen"},
    {E::kDeviceLate, C::kDevice, "late"},
    {E::kDeviceLost, C::kDevice, "lost"},
    {E::kDeviceBack, C::kDevice, "back"},
    {E::kDeviceAddressChanged, C::kDevice, "address_changed"},
    {E::kDuplicateFound, C::kDevice, "duplicate_found"},
    {E::kDuplicateCleared, C::kDevice, "duplicate_cleared"},
    {E::kRingOpen, C::kDevice, "ring_open"},
    {E::kRingClosed, C::kDevice, "ring_closed"},
    {E::kLinkDown, C::kDevice, "link_down"},
    {E::kLinkBack, C::kDevice, "link_back"},
    {E::kLogin, C::kAccess, "login"},
    {E::kLogout, C::kAccess, "logout"},
    {E::kLoginFailed, C::kAccess, "login_failed"},
    {E::kBusPeerRefused, C::kAccess, "bus_peer_refused"},
    {E::kHelperRefused, C::kAccess, "helper_refused"},
    {E::kErrorShown, C::kError, "error_shown"},
    {E::kRecordsLost, C::kError, "records_lost"},
};

}  // namespace

const char* CategoryName(JournalCategory category) {
    switch (category) {
        case C::kChange:
            return "change";
        case C::kDevice:
            return "device";
        case C::kAccess:
            return "access";
        case C::kError:
            return "error";
    }
    // Reached only by a value outside the enumerators.
    return "error";
}

std::optional<JournalCategory> ParseCategory(std::string_view name) {
    // A new category must be added to this list too, or its name is not recognised. The match is
    // exact: "Change" gives nullopt.
    for (C c : {C::kChange, C::kDevice, C::kAccess, C::kError})
        if (name == CategoryName(c))
            return c;
    return std::nullopt;
}

const JournalEventInfo& EventInfo(JournalEvent event) {
    for (const JournalEventInfo& info : kEvents)
        if (info.event == event)
            return info;
    // The reference always points at a static row, so callers need no check for an unknown event.
    return kEvents[std::size(kEvents) - 1];
}

const JournalEventInfo* EventTable(size_t* count) {
    *count = std::size(kEvents);
    // The table is static, so the pointer stays valid; count must not be null.
    return kEvents;
}

}  // namespace kelmora::core
