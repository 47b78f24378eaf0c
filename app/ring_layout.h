// The ring picture's drawing model, built from the device list's texts alone
// (no Qt): which rings there are, their switches in ring order, the master,
// each ring port's link and blocking state, the links between neighbours,
// and the devices that take no part in a ring.
//
// The list gives each ring switch its ring number and order (columns "Ring "
// and "Order ", filled with the ordering scan option) and its two ring ports
// in the S-Ring text: "M(3,4)(On,Off)" or, with the badpacket option, also
// their blocking flags "M(3,4)(On,Off)(B,NB)". The switches of a ring are
// drawn in order, and switch i's second ring port is taken to lead to switch
// i+1's first one (the last closing the ring to the first): the usual way a
// ring is cabled, and the ports are named at both ends of every link.
#pragma once

#include "devlink/list_rows.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::app {

// One list row, as the picture reads it.
struct RingRowInput {
    std::string mac, ip, model, sRing, ring, order, state;
};

// The rows of the device list, in list order.
std::vector<RingRowInput> RingRowsFromList(const devlink::DeviceRows& list);

struct RingPort {
    unsigned number = 0;  // port number as the list shows it
    bool linkUp = false;  // "On"
    // Set only when the text carries the B flags: true for "B".
    std::optional<bool> blocking;
};

// The S-Ring text read back: role letter and the two ring ports.
struct RingRoleText {
    bool master = false;  // "M"; "S" is a ring member
    RingPort portA, portB;
};
// Nothing for "Disable" and for any text not of the list's ring form.
std::optional<RingRoleText> ParseRingText(std::string_view text);

struct RingSwitch {
    std::string mac, ip, model;
    std::optional<int> order;  // unset without the ordering option
    bool master = false;
    bool late = false;  // the row's State reads "FAIELD": its texts are old
    RingPort portA, portB;
};

enum class LinkState {
    kForwarding,  // both ends On, neither blocks
    kBlocked,     // both ends On and a port blocks: the ring's open point
    kDown,        // an end reports its link Off
};

// The link from switches[from]'s port B to switches[to]'s port A.
struct RingLink {
    size_t from = 0, to = 0;
    LinkState state = LinkState::kForwarding;
    bool fromBlocks = false, toBlocks = false;
};

enum class RingHealth {
    kClosed,        // every link up; blocking not shown (no B flags)
    kClosedOpenAt,  // every link up, and a port blocks: the healthy ring
    kBroken,        // at least one link down
    kNoOpenPoint,   // every link up and no port blocks although flags show
    kOrderUnknown,  // no order to draw links by (ordering option off)
    kSingle,        // one switch alone: nothing to link
};

struct RingDrawing {
    std::optional<int> number;         // ring number as listed; unset without ordering
    std::vector<RingSwitch> switches;  // in ring order
    std::vector<RingLink> links;       // empty when the order is not known
    RingHealth health = RingHealth::kClosed;
    int masters = 0;
};

// A listed device that takes no part in a ring.
struct ApartDevice {
    std::string mac, ip, model, sRing;
    bool late = false;
};

struct RingPicture {
    std::vector<RingDrawing> rings;  // by ring number; a ring without number last
    std::vector<ApartDevice> apart;  // in list order
    // Whether any ring switch shows its blocking flags.
    bool blockingShown = false;
};

RingPicture LayoutRings(const std::vector<RingRowInput>& rows);

// "Ring 01", or "Ring (number not listed)".
std::string RingTitle(const RingDrawing& ring);
// One line on the ring's state for the operator, naming the ports of the open
// point or of the broken links: "closed; open point at port 4 of KM-R8
// 192.168.10.12" or "BROKEN: link down between ... port 8 and ... port 7".
std::string RingSummary(const RingDrawing& ring);

}  // namespace kelmora::app
