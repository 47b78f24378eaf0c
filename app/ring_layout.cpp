/*
 * Turns the device list's texts into rings with ordered switches, links and a health verdict, and
 * puts that verdict into words. The Take functions consume a text from its front, and
 * ParseRingText chains them; a row it rejects goes to the devices apart. LayoutRings first groups
 * all rows by ring number, then sorts and judges each ring in a second pass, because the verdict
 * depends on whether any row showed blocking flags. Links refer to switches by position, so a ring
 * must not be reordered once its links exist.
 */
#include "app/ring_layout.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace kelmora::app {

namespace {

// Reads `word` at the front of `text` and drops it.
bool Take(std::string_view& text, std::string_view word) {
    // A text shorter than the word gives a shorter substr and simply fails to match. A failed
    // match leaves the text as it was, so callers can try an alternative.
    if (text.substr(0, word.size()) != word)
        return false;
    text.remove_prefix(word.size());
    return true;
}

bool TakeNumber(std::string_view& text, unsigned* value) {
    // Accepts digits only, with no sign or leading space, and stops at the first other character:
    // "12,4" gives 12 and leaves ",4". A number too large for unsigned fails and consumes nothing.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    if (ec != std::errc() || end == text.data())
        return false;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    return true;
}

// "On" or "Off"; the flags "B" or "NB".
bool TakeLink(std::string_view& text, bool* up) {
    *up = Take(text, "On");
    return *up || Take(text, "Off");
}

bool TakeFlag(std::string_view& text, std::optional<bool>* blocking) {
    if (Take(text, "NB"))
        *blocking = false;
    else if (Take(text, "B"))
        *blocking = true;
    // Relies on the flag being unset on entry; a value left from before would pass for a match.
    return blocking->has_value();
}

// The "Ring " and "Order " texts are decimal numbers ("01", "12"); "-" when
// the ordering option is off.
std::optional<int> ColumnNumber(const std::string& text) {
    unsigned value = 0;
    std::string_view rest = text;
    // The whole text must be the number: "01" gives 1, while "-", an empty text and "12a" give
    // nothing.
    if (!TakeNumber(rest, &value) || !rest.empty())
        return std::nullopt;
    return static_cast<int>(value);
}

std::string SwitchName(const RingSwitch& s) {
    std::string name = s.model.empty() ? s.mac : s.model;
    if (!s.ip.empty())
        name += " " + s.ip;
    return name;
}

std::string PortOf(const RingSwitch& s, const RingPort& p) {
    return "port " + std::to_string(p.number) + " of " + SwitchName(s);
}

}  // namespace

std::vector<RingRowInput> RingRowsFromList(const devlink::DeviceRows& list) {
    std::vector<RingRowInput> rows;
    rows.reserve(static_cast<size_t>(std::max(0, list.RowCount())));
    for (int r = 0; r < list.RowCount(); ++r)
        rows.push_back(
            {list.ColumnText(r, devlink::kListColMac), list.ColumnText(r, devlink::kListColIp),
             list.ColumnText(r, devlink::kListColModel), list.ColumnText(r, devlink::kListColSRing),
             list.ColumnText(r, devlink::kListColRing), list.ColumnText(r, devlink::kListColOrder),
             list.ColumnText(r, devlink::kListColState)});
    return rows;
}

std::optional<RingRoleText> ParseRingText(std::string_view text) {
    RingRoleText r;
    if (Take(text, "M"))
        r.master = true;
    else if (!Take(text, "S"))
        return std::nullopt;
    // The chain stops at the first mismatch. "M(3,4)(On,Off)(B,NB)" yields ports 3 and 4, up and
    // down, and leaves "(B,NB)" for the flags.
    if (!Take(text, "(") || !TakeNumber(text, &r.portA.number) || !Take(text, ",") ||
        !TakeNumber(text, &r.portB.number) || !Take(text, ")(") ||
        !TakeLink(text, &r.portA.linkUp) || !Take(text, ",") || !TakeLink(text, &r.portB.linkUp) ||
        !Take(text, ")"))
        return std::nullopt;
    // The short form ends here with both flags unset, which stays distinct from "NB", a flag that
    // is set to false.
    if (text.empty())
        return r;
    if (!Take(text, "(") || !TakeFlag(text, &r.portA.blocking) || !Take(text, ",") ||
        !TakeFlag(text, &r.portB.blocking) || !Take(text, ")") || !text.empty())
        return std::nullopt;
    return r;
}

RingPicture LayoutRings(const std::vector<RingRowInput>& rows) {
    RingPicture picture;
    // Ring number -> its switches; the rings without a number come last.
    std::map<int, RingDrawing> numbered;
    RingDrawing unnumbered;
    for (const RingRowInput& row : rows) {
        const bool late = devlink::IsFailedStateText(row.state);
        const auto role = ParseRingText(row.sRing);
        if (!role) {
            picture.apart.push_back({row.mac, row.ip, row.model, row.sRing, late});
            continue;
        }
        RingSwitch s{row.mac,      row.ip, row.model,   ColumnNumber(row.order),
                     role->master, late,   role->portA, role->portB};
        // One flag in any ring sets this for the whole picture, so it is final only after the last
        // row.
        picture.blockingShown = picture.blockingShown || s.portA.blocking || s.portB.blocking;
        const auto number = ColumnNumber(row.ring);
        RingDrawing& ring = number ? numbered[*number] : unnumbered;
        ring.number = number;
        ring.switches.push_back(std::move(s));
    }
    // The map runs in ascending ring number, which gives the drawing order.
    for (auto& [number, ring] : numbered)
        picture.rings.push_back(std::move(ring));
    if (!unnumbered.switches.empty())
        picture.rings.push_back(std::move(unnumbered));

    for (RingDrawing& ring : picture.rings) {
        auto& sw = ring.switches;
        ring.masters = static_cast<int>(
            std::count_if(sw.begin(), sw.end(), [](const RingSwitch& s) { return s.master; }));
        // One switch without an order leaves the whole ring without links. Past this test every
        // order is set, which the sort relies on when it dereferences them.
        const bool ordered =
            std::all_of(sw.begin(), sw.end(), [](const RingSwitch& s) { return s.order; });
        if (!ordered) {
            ring.health = RingHealth::kOrderUnknown;
            continue;
        }
        // Switches that list the same order are ranked by their MAC text, so the result does not
        // depend on the list's row order.
        std::stable_sort(sw.begin(), sw.end(), [](const RingSwitch& a, const RingSwitch& b) {
            return *a.order != *b.order ? *a.order < *b.order : a.mac < b.mac;
        });
        // A lone switch would otherwise be linked to itself, since (0 + 1) % 1 is 0.
        if (sw.size() < 2) {
            ring.health = RingHealth::kSingle;
            continue;
        }
        bool down = false, blocked = false;
        for (size_t i = 0; i < sw.size(); ++i) {
            // The modulo closes the ring: three switches give links 0-1, 1-2 and 2-0, and two
            // switches give 0-1 and 1-0.
            const size_t next = (i + 1) % sw.size();
            const RingPort& out = sw[i].portB;
            const RingPort& in = sw[next].portA;
            RingLink link{i, next, LinkState::kForwarding, out.blocking.value_or(false),
                          in.blocking.value_or(false)};
            // A link that is down counts as down even if one of its ports also blocks.
            if (!out.linkUp || !in.linkUp)
                link.state = LinkState::kDown;
            else if (link.fromBlocks || link.toBlocks)
                link.state = LinkState::kBlocked;
            down = down || link.state == LinkState::kDown;
            blocked = blocked || link.state == LinkState::kBlocked;
            ring.links.push_back(link);
        }
        // The worst finding wins: one link down makes the ring broken even when another link is
        // blocked. Without either, the flags decide between a loop and a ring whose open point is
        // merely not listed.
        if (down)
            ring.health = RingHealth::kBroken;
        else if (blocked)
            ring.health = RingHealth::kClosedOpenAt;
        else if (picture.blockingShown)
            ring.health = RingHealth::kNoOpenPoint;
        else
            ring.health = RingHealth::kClosed;
    }
    return picture;
}

std::string RingTitle(const RingDrawing& ring) {
    if (!ring.number)
        return "Ring (number not listed)";
    const std::string n = std::to_string(*ring.number);
    return "Ring " + (n.size() < 2 ? "0" + n : n);
}

std::string RingSummary(const RingDrawing& ring) {
    std::string text;
    auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
    const auto& sw = ring.switches;
    switch (ring.health) {
        case RingHealth::kClosed:
            add("closed (blocking ports not listed: turn on Bad Packet)");
            break;
        case RingHealth::kClosedOpenAt:
            for (const RingLink& l : ring.links) {
                if (l.state != LinkState::kBlocked)
                    continue;
                // Every blocked link is named. If both of its ends block, only the port on the
                // "from" side is mentioned.
                add("closed, open point at " + (l.fromBlocks ? PortOf(sw[l.from], sw[l.from].portB)
                                                             : PortOf(sw[l.to], sw[l.to].portA)));
            }
            break;
        case RingHealth::kBroken:
            for (const RingLink& l : ring.links)
                if (l.state == LinkState::kDown)
                    add("BROKEN: link down between " + PortOf(sw[l.from], sw[l.from].portB) +
                        " and " + PortOf(sw[l.to], sw[l.to].portA));
            break;
        case RingHealth::kNoOpenPoint:
            add("every link forwards and no port blocks: a loop");
            break;
        case RingHealth::kOrderUnknown:
            add("order not listed: turn on Ordering to see the links");
            break;
        case RingHealth::kSingle:
            add("one switch");
            break;
    }
    // The remark on masters follows any health text, as in "one switch; no master".
    if (ring.masters == 0)
        add("no master");
    else if (ring.masters > 1)
        add(std::to_string(ring.masters) + " masters");
    return text;
}

}  // namespace kelmora::app
